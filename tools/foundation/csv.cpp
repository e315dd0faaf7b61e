#include <kestrovalin/foundation/csv.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <kestrovalin/foundation/background_writer.h>
#include <kestrovalin/foundation/files.h>

namespace kestrovalin::foundation {

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::optional<std::vector<std::string>> splitCsvLine(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    std::string field;
    if (at < line.size() && line[at] == '"') {
      for (++at;; ++at) {
        if (at == line.size()) return std::nullopt;
        if (line[at] != '"') {
          field += line[at];
        } else if (at + 1 < line.size() && line[at + 1] == '"') {
          field += '"';
          ++at;
        } else {
          break;
        }
      }
      ++at;
      if (at < line.size() && line[at] != ',') return std::nullopt;
    } else {
      const std::size_t comma = line.find(',', at);
      field = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      at = comma == std::string::npos ? line.size() : comma;
    }
    fields.push_back(std::move(field));
    if (at == line.size()) return fields;
    ++at;
  }
}

namespace {

// 10^p for p = kLowestPower..54 as the compiler rounds the literals:
// correctly, within half an ulp.
constexpr int kLowestPower = -30;
constexpr double kPowersOfTen[] = {
    1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23,
    1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15,
    1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7,
    1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1,
    1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17,
    1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25,
    1e26, 1e27, 1e28, 1e29, 1e30, 1e31, 1e32, 1e33,
    1e34, 1e35, 1e36, 1e37, 1e38, 1e39, 1e40, 1e41,
    1e42, 1e43, 1e44, 1e45, 1e46, 1e47, 1e48, 1e49,
    1e50, 1e51, 1e52, 1e53, 1e54,
};

// "00", "01", ... "99".
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

// Nine significant digits tell every float apart, so the text is printf's
// "%.9g": the nine digits of the value rounded half to even, in the
// exponent form when the exponent is below -4 or above 8, trailing zeros
// and a bare decimal point dropped. The digits come from one
// multiplication in double, whose result is within 2.3e-7 of the exact
// scaled value; only when that lies within 1e-6 of a rounding boundary (a
// halfway case, or too close to tell) does std::to_chars, specified as
// printf's "%.9g" and exact, decide. bench/csv_float_sweep --all checks
// every float against printf.
char* writeFloatText(float value, char* out) noexcept {
  const auto copy = [out](const char* text, std::size_t size) {
    std::memcpy(out, text, size);
    return out + size;
  };
  if (std::isnan(value)) return copy("nan", 3);
  if (std::isinf(value)) return value > 0 ? copy("inf", 3) : copy("-inf", 4);
  char* at = out;
  if (std::signbit(value)) *at++ = '-';
  if (value == 0.0f) {
    *at++ = '0';
    return at;
  }
  const double magnitude = std::fabs(static_cast<double>(value));  // a normal double, even for subnormal floats
  std::uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int binaryExponent = static_cast<int>(bits >> 52) - 1023;
  // floor(binaryExponent * log10(2)), so 10^decimal <= magnitude < 10^(decimal + 2).
  int decimal = (binaryExponent * 78913) >> 18;
  double scaled = magnitude * kPowersOfTen[8 - decimal - kLowestPower];
  if (scaled >= 1e9) {
    ++decimal;
    scaled = magnitude * kPowersOfTen[8 - decimal - kLowestPower];
  }
  const auto truncated = static_cast<std::uint32_t>(scaled);  // scaled < 2^31
  const double fraction = scaled - static_cast<double>(truncated);  // exact
  if (std::fabs(fraction - 0.5) < 1e-6)
    return std::to_chars(out, out + kFloatTextRoom, static_cast<double>(value), std::chars_format::general, 9).ptr;
  std::uint32_t digits = truncated + (fraction > 0.5 ? 1u : 0u);
  if (digits == 1000000000u) {  // rounded up to the next power of ten
    digits = 100000000u;
    ++decimal;
  }
  // The nine digits, then zeros: the text is put together from copies of a
  // fixed size, which reach past its end into `out`'s room.
  char d[24] = {};
  const std::uint32_t high = digits / 10000;  // the first five digits
  const std::uint32_t low = digits % 10000;
  d[0] = static_cast<char>('0' + high / 10000);
  std::memcpy(d + 1, kDigitPairs + 2 * (high % 10000 / 100), 2);
  std::memcpy(d + 3, kDigitPairs + 2 * (high % 100), 2);
  std::memcpy(d + 5, kDigitPairs + 2 * (low / 100), 2);
  std::memcpy(d + 7, kDigitPairs + 2 * (low % 100), 2);
  // The last digit that is not '0' (trailing zeros are dropped), without a
  // loop: a byte of `rest` is nonzero where d[1..8] is a digit other than
  // '0', d[1] its lowest byte.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "digits are loaded little-endian");
  std::uint64_t rest;
  std::memcpy(&rest, d + 1, sizeof rest);
  rest ^= 0x3030303030303030u;
  const int last = rest == 0 ? 0 : 1 + (63 - __builtin_clzll(rest)) / 8;
  if (decimal < -4 || decimal >= 9) {
    // d[0], then "." and d[1..last] unless last is 0, then "e-XX" or "e+XX".
    at[0] = d[0];
    at[1] = '.';
    std::memcpy(at + 2, d + 1, 8);
    at += last > 0 ? 2 + last : 1;
    const int exponent = decimal < 0 ? -decimal : decimal;  // at most 45: two digits
    const char text[4] = {'e', decimal < 0 ? '-' : '+', static_cast<char>('0' + exponent / 10),
                          static_cast<char>('0' + exponent % 10)};
    std::memcpy(at, text, sizeof text);
    return at + 4;
  }
  if (decimal >= 0) {
    // d[0..decimal], then "." and the digits after it up to d[last].
    std::memcpy(at, d, 16);
    std::memcpy(at + decimal + 2, d + decimal + 1, 8);
    at[decimal + 1] = '.';
    return at + (last > decimal ? last + 2 : decimal + 1);
  }
  // "0.", -decimal - 1 zeros, d[0..last].
  std::memcpy(at, "0.000000", 8);
  std::memcpy(at + 1 - decimal, d, 16);
  return at + 2 - decimal + last;
}

// A double is m * 2^-k with m < 2^53 whole; with 0 < k < 64, its
// millionths m * 10^6 / 2^k are exact in 128 bits and rounded to nearest,
// ties to even, as printf does; below 2^44 seconds they fit 64 bits. Other
// values (whole numbers, tiny or huge ones) go to std::to_chars, specified
// as printf.
__extension__ typedef unsigned __int128 Wide;  // GCC's, on every target the tools build for

char* writeSecondsText(double seconds, char* out) noexcept {
  const double magnitude = std::fabs(seconds);
  std::uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int biasedExponent = static_cast<int>(bits >> 52);  // 0 for zero and subnormals
  const int shift = 1075 - biasedExponent;                  // a normal magnitude is m * 2^-shift
  if (!(magnitude < 17592186044416.0) || biasedExponent == 0 || shift <= 0 || shift >= 64)
    return std::to_chars(out, out + kMaxSecondsText, seconds, std::chars_format::fixed, 6).ptr;
  const std::uint64_t whole = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);  // m
  const Wide scaled = static_cast<Wide>(whole) * 1000000u;
  std::uint64_t micros = static_cast<std::uint64_t>(scaled >> shift);
  const Wide rest = scaled & ((static_cast<Wide>(1) << shift) - 1);
  const Wide half = static_cast<Wide>(1) << (shift - 1);
  if (rest > half || (rest == half && (micros & 1u) != 0)) ++micros;
  char* at = out;
  if (std::signbit(seconds)) *at++ = '-';
  at = std::to_chars(at, out + kMaxSecondsText, micros / 1000000u).ptr;
  *at++ = '.';
  const auto fraction = static_cast<std::uint32_t>(micros % 1000000u);
  std::memcpy(at, kDigitPairs + 2 * (fraction / 10000), 2);
  std::memcpy(at + 2, kDigitPairs + 2 * (fraction / 100 % 100), 2);
  std::memcpy(at + 4, kDigitPairs + 2 * (fraction % 100), 2);
  return at + 6;
}

std::string floatText(float value) {
  char text[kFloatTextRoom];
  return std::string(text, writeFloatText(value, text));
}

namespace {

[[noreturn]] void throwFileError(const std::string& path, const char* what, int error) {
  throw std::runtime_error(path + ": " + what + ": " + std::strerror(error != 0 ? error : EIO));
}

int descriptorOf(std::FILE* file) {
#if defined(_WIN32)
  return _fileno(file);
#else
  return fileno(file);
#endif
}

// Cuts `file` back to `size` bytes, best effort: where the system refuses,
// the cut line stays at the end.
void cutTo(std::FILE* file, std::uint64_t size) {
  if (!cutFileTo(descriptorOf(file), size)) return;
  std::fseek(file, 0, SEEK_END);
}

}  // namespace

// Lines gathered before they are handed over in one write.
constexpr std::size_t kGatheredBytes = 64 * 1024;
// Bytes handed over after which the system is asked to start writing them
// to the disk: the final fsync of a committed file then waits for its last
// few hand-overs only.
constexpr std::uint64_t kWritingBackBytes = 1024 * 1024;

CsvFile::CsvFile(const std::string& path, const std::string& headerLine, BackgroundWriter* writer)
    : path_(path), file_(openFile(path, "wb")), writer_(writer),
      spares_(writer != nullptr ? std::make_unique<SpareBuffers<std::vector<char>>>() : nullptr) {
  if (file_ == nullptr) throwFileError(path, "cannot create", errno);
  std::setvbuf(file_, nullptr, _IONBF, 0);  // pending_ is the buffer
  try {
    writeLine(headerLine);
  } catch (...) {
    std::fclose(file_);  // no destructor runs for a file not made
    throw;
  }
}

CsvFile::~CsvFile() {
  if (file_ == nullptr) return;
  try {
    handOver();
  } catch (const std::runtime_error&) {
  }
  drain();
  std::fclose(file_);
}

void CsvFile::writeLine(const std::string& line) { writeLine(line.data(), line.size()); }

void CsvFile::writeLine(const char* line, std::size_t size) {
  const int saved = errno;  // the caller may be watching another stream's errno
  char* const at = lineRoom(size);
  if (size > 0) std::memcpy(at, line, size);
  endLine(at + size);
  errno = saved;
}

char* CsvFile::lineRoom(std::size_t most) {
  throwIfFailed();
  // Room for the line and its end after the gathered lines; grown so that a
  // whole gathering of such lines fits, and then used as it is.
  const std::size_t needed = pendingBytes_ + most + 1;
  if (pending_.size() < needed) pending_.resize(std::max(needed, kGatheredBytes + most + 1));
  return pending_.data() + pendingBytes_;
}

void CsvFile::endLine(char* end) {
  *end++ = '\n';
  pendingBytes_ = static_cast<std::size_t>(end - pending_.data());
  ++pendingLines_;
  if (pendingBytes_ < kGatheredBytes) return;
  const int saved = errno;
  handOver();
  errno = saved;
}

void CsvFile::flush() {
  const int saved = errno;
  handOver();
  errno = saved;
}

std::uint64_t CsvFile::linesOnDisk() const {
  drain();
  return linesOnDisk_;
}

void CsvFile::throwIfFailed() const {
  if (failed_.load(std::memory_order_acquire)) throw std::runtime_error(failure_);
}

void CsvFile::drain() const {
  if (writer_ != nullptr) writer_->drain();
}

void CsvFile::handOver() {
  throwIfFailed();
  if (pendingBytes_ == 0 || file_ == nullptr) return;
  const std::size_t size = pendingBytes_;
  const std::uint64_t lines = pendingLines_;
  pendingBytes_ = 0;
  pendingLines_ = 0;
  if (writer_ == nullptr) {
    writeOut(pending_.data(), size, lines);
    throwIfFailed();
    return;
  }
  // The gathered lines go to the writer's thread; the next ones gather in a
  // spare buffer, which that thread gives back once it wrote them.
  auto lineBuffer = std::make_shared<std::vector<char>>(std::move(pending_));
  pending_ = spares_->take();
  writer_->hand(size, [this, lineBuffer, size, lines]() noexcept {
    writeOut(lineBuffer->data(), size, lines);
    spares_->give(std::move(*lineBuffer));
  });
}

void CsvFile::writeOut(const char* bytes, std::size_t size, std::uint64_t lines) noexcept {
  if (failed_.load(std::memory_order_relaxed)) return;
  errno = 0;
  const std::size_t written = std::fwrite(bytes, 1, size, file_);
  if (written == size && std::fflush(file_) == 0) {
    bytesOnDisk_ += written;
    linesOnDisk_ += lines;
    if (bytesOnDisk_ - writingBackFrom_ >= kWritingBackBytes) {
      startWritingBack(descriptorOf(file_), writingBackFrom_, bytesOnDisk_ - writingBackFrom_);
      writingBackFrom_ = bytesOnDisk_;
    }
    return;
  }
  const int error = errno != 0 ? errno : EIO;
  // The system may have taken part of the lines: keep the whole ones, cut the
  // rest.
  long long onDisk = fileSize(file_);
  if (onDisk < 0) onDisk = static_cast<long long>(bytesOnDisk_);
  std::size_t kept = 0;
  for (const char* end = std::find(bytes, bytes + size, '\n');
       end != bytes + size &&
       bytesOnDisk_ + static_cast<std::size_t>(end - bytes) + 1 <= static_cast<unsigned long long>(onDisk);
       end = std::find(end + 1, bytes + size, '\n')) {
    kept = static_cast<std::size_t>(end - bytes) + 1;
    ++linesOnDisk_;
  }
  bytesOnDisk_ += kept;
  cutTo(file_, bytesOnDisk_);
  failure_ = path_ + ": cannot write: " + std::strerror(error);
  failed_.store(true, std::memory_order_release);
}

void CsvFile::close() {
  if (file_ == nullptr) return;
  std::string failure;
  try {
    handOver();
  } catch (const std::runtime_error& error) {
    failure = error.what();
  }
  drain();
  if (failure.empty() && failed_.load(std::memory_order_acquire)) failure = failure_;
  const bool closeFailed = std::fclose(file_) != 0;
  const int error = errno;
  file_ = nullptr;
  if (!failure.empty()) throw std::runtime_error(failure);
  if (closeFailed) throwFileError(path_, "cannot write", error);
}

}  // namespace kestrovalin::foundation
