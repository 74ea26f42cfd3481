// Line-oriented text over a byte stream: lines end in CR LF on writing; CR, LF or CR LF
// end a line on reading. TTextStream speaks UTF-16LE code units, TAnsiTextStream also
// single bytes in the ANSI code page. The text stream owns the stream it wraps.
#pragma once
#include <cstdint>
#include <string>

#include "uKwStreams.h"

namespace tavrio {

class TTextStream : public TStream {
 public:
  // Takes ownership of AStream (may be null).
  explicit TTextStream(TStream* AStream);
  ~TTextStream() override;  // frees the wrapped stream

  // Pass straight to the wrapped stream (EStreamError when there is none).
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;

  // Line length in code units, or -1 when not one whole unit could be read. A CR is
  // followed by one more unit that is consumed unread (the LF of CR LF).
  virtual int32_t ReadLn(std::u16string& Buffer);
  // Writes the text and CR LF in one Write; returns the byte count written.
  virtual int32_t WriteLn(const std::u16string& Buffer);

  TStream* Stream() const { return FStream; }
  // The new stream becomes owned; the old one is neither freed nor owned any longer.
  void SetStream(TStream* Value) { FStream = Value; }
  bool IsEOF();

 protected:
  TStream& Inner();
  TStream* FStream = nullptr;
};

class TAnsiTextStream : public TTextStream {
 public:
  using TTextStream::TTextStream;
  using TTextStream::ReadLn;
  using TTextStream::WriteLn;

  // The same rules with one byte per unit; the bytes are passed as given.
  virtual int32_t ReadLn(std::string& Buffer);
  virtual int32_t WriteLn(const std::string& Buffer);
};

}  // namespace tavrio
