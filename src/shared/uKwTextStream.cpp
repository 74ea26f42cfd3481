/*
 * Provides line-oriented text on top of a byte stream. TTextStream takes ownership of the stream
 * it wraps, forwards every byte call to it, and reads and writes lines as UTF-16 little-endian
 * units ending in CR LF. TAnsiTextStream reads and writes lines the same way with one byte per
 * character. ReadLn returns -1 only when not even one unit is left.
 */
#include "uKwTextStream.h"

#include <cstring>

namespace tavrio {

TTextStream::TTextStream(TStream* AStream) : FStream(AStream) {}

// The wrapped stream is owned, so callers must not delete it themselves.
TTextStream::~TTextStream() { delete FStream; }

TStream& TTextStream::Inner() {
  // A text stream built with a null stream raises on first use instead of crashing.
  if (!FStream) throw EStreamError("Text stream has no stream to work on");
  return *FStream;
}

int32_t TTextStream::Read(void* Buffer, int32_t Count) { return Inner().Read(Buffer, Count); }
int32_t TTextStream::Write(const void* Buffer, int32_t Count) { return Inner().Write(Buffer, Count); }
int64_t TTextStream::Seek(int64_t Offset, TSeekOrigin Origin) { return Inner().Seek(Offset, Origin); }
int64_t TTextStream::Size() { return Inner().Size(); }

bool TTextStream::IsEOF() { return Inner().Position() == Inner().Size(); }

int32_t TTextStream::ReadLn(std::u16string& Buffer) {
  Buffer.clear();
  uint8_t unit[2];
  auto readUnit = [&]() { return Read(unit, 2) == 2; };
  auto value = [&]() { return static_cast<char16_t>(unit[0] | (unit[1] << 8)); };
  if (!readUnit()) return -1;
  bool whole = true;
  // A line ends at CR or LF. At end of stream, or on a trailing odd byte, it ends with the
  // characters read so far.
  while (whole && value() != u'\n' && value() != u'\r') {
    Buffer.push_back(value());
    whole = readUnit();
  }
  // After a CR one more unit is read to consume the LF of a CR LF pair; a bare LF needs nothing
  // more.
  if (whole && value() == u'\r') readUnit();
  return static_cast<int32_t>(Buffer.size());
}

int32_t TTextStream::WriteLn(const std::u16string& Buffer) {
  std::string bytes;
  bytes.reserve((Buffer.size() + 2) * 2);
  auto put = [&](char16_t c) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
  };
  for (char16_t c : Buffer) put(c);
  put(u'\r');
  put(u'\n');
  // The whole line goes out in one Write, and a short count is returned as is.
  return Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

int32_t TAnsiTextStream::ReadLn(std::string& Buffer) {
  Buffer.clear();
  char c = 0;
  auto readUnit = [&]() { return Read(&c, 1) == 1; };
  if (!readUnit()) return -1;
  bool whole = true;
  while (whole && c != '\n' && c != '\r') {
    Buffer.push_back(c);
    whole = readUnit();
  }
  if (whole && c == '\r') readUnit();
  return static_cast<int32_t>(Buffer.size());
}

int32_t TAnsiTextStream::WriteLn(const std::string& Buffer) {
  // One write per line (the line and its break together); short lines need no heap.
  char small[256];
  // Lines up to 254 bytes fit with their CR LF in the stack buffer; longer lines build a heap
  // string.
  if (Buffer.size() + 2 <= sizeof small) {
    std::memcpy(small, Buffer.data(), Buffer.size());
    small[Buffer.size()] = '\r';
    small[Buffer.size() + 1] = '\n';
    return Write(small, static_cast<int32_t>(Buffer.size() + 2));
  }
  std::string bytes;
  bytes.reserve(Buffer.size() + 2);
  bytes += Buffer;
  bytes += "\r\n";
  return Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

}  // namespace tavrio
