// The exception hierarchy of the system: every failure we raise derives from Exception,
// which carries a message and the class name that log lines and notifications print.
#pragma once
#include <exception>
#include <string>

namespace tavrio {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  virtual std::string ClassName() const { return "Exception"; }
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

#define TAVRIO_DECLARE_EXCEPTION(Name, Base)                      \
  class Name : public Base {                                       \
   public:                                                         \
    using Base::Base;                                              \
    std::string ClassName() const override { return #Name; }       \
  }

TAVRIO_DECLARE_EXCEPTION(EInOutError, Exception);        // folder or file I/O failed
TAVRIO_DECLARE_EXCEPTION(EFCreateError, EInOutError);    // a file could not be created
TAVRIO_DECLARE_EXCEPTION(EFOpenError, EInOutError);      // a file could not be opened
TAVRIO_DECLARE_EXCEPTION(EConvertError, Exception);      // text did not convert
TAVRIO_DECLARE_EXCEPTION(ELPadException, Exception);
TAVRIO_DECLARE_EXCEPTION(EKwZipException, Exception);

// Class name of any exception for log lines: ours report their own, std::bad_alloc is
// "EOutOfMemory", anything else "Exception".
std::string ExceptionClassName(const std::exception& e);

}  // namespace tavrio
