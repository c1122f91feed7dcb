#include "vpn/Common/Utility/sysutils.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/Utility/StringUtils.h"

namespace {

const int64_t kMicrosPerSecond = 1000000;
const int64_t kMaxSeconds = std::numeric_limits<int64_t>::max();
const int64_t kMinSeconds = std::numeric_limits<int64_t>::min();

int64_t SaturatingAdd(int64_t x, int64_t y) {
  int64_t sum;
  if (__builtin_add_overflow(x, y, &sum)) return y > 0 ? kMaxSeconds : kMinSeconds;
  return sum;
}

// A stdio stream that is closed when the object goes; Close reports whether
// everything written reached the file.
class StdioFile {
 public:
  StdioFile(const std::string& path, const char* mode) : m_file(std::fopen(path.c_str(), mode)) {}
  ~StdioFile() {
    if (m_file != nullptr) std::fclose(m_file);
  }
  StdioFile(const StdioFile&) = delete;
  StdioFile& operator=(const StdioFile&) = delete;

  FILE* get() const { return m_file; }
  bool Close() {
    bool ok = std::fflush(m_file) == 0 && !std::ferror(m_file);
    ok = std::fclose(m_file) == 0 && ok;
    m_file = nullptr;
    return ok;
  }

 private:
  FILE* m_file;
};

// Reads an open stream line by line, keeping NUL bytes within lines.
class LineReader {
 public:
  explicit LineReader(FILE* file) : m_file(file) {}
  ~LineReader() { std::free(m_buffer); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Next raw line without its "\n"; false at the end of the file or on a
  // read error (Failed() tells them apart). terminated tells whether the
  // line ended with "\n".
  bool Next(std::string& line, bool& terminated) {
    ssize_t length = getline(&m_buffer, &m_capacity, m_file);
    if (length < 0) return false;
    terminated = length > 0 && m_buffer[length - 1] == '\n';
    line.assign(m_buffer, static_cast<size_t>(length) - (terminated ? 1 : 0));
    return true;
  }
  // The normalised form of the next line: trailing line breaks removed and
  // cut at its first NUL.
  bool NextNormalised(std::string& line, bool& terminated) {
    if (!Next(line, terminated)) return false;
    line = CStringUtils::TrimRight(line.c_str(), true);
    return true;
  }
  bool Failed() const { return std::ferror(m_file) != 0; }

 private:
  FILE* m_file;
  char* m_buffer = nullptr;
  size_t m_capacity = 0;
};

// Writes text up to its first NUL; true when the stream took it.
bool WriteText(FILE* file, const std::string& text) {
  size_t length = std::strlen(text.c_str());
  return length == 0 || std::fwrite(text.c_str(), 1, length, file) == length;
}

// Where a report comes from: the LOG_PLACE of the function that reports.
struct Place {
  const char* function;
  const char* file;
  int line;
};
#define READ_PLACE (Place{LOG_PLACE})

// How a whole-file read ended.
enum class ReadEnd {
  kEnd,        // Every line was read.
  kStopped,    // take asked to stop.
  kNotOpened,  // The file could not be opened (reported).
  kFailed,     // Reading stopped before the end (reported).
};

// Opens path and hands each of its lines to take(line, terminated), without
// its "\n" and normalised unless raw is set, until take returns false.
// Reports from place at severity E: "Failed to open file PATH" when the file
// cannot be opened (*openError, when given, gets the errno), and
// "READFAILURE PATH" when a read error stops the reading early.
template <typename Take>
ReadEnd ReadLines(const Place& place, const std::string& path, const char* readFailure, Take take,
                  bool raw = false, int* openError = nullptr) {
  StdioFile file(path, "r");
  if (file.get() == nullptr) {
    if (openError != nullptr) *openError = errno != 0 ? errno : EIO;
    CAppLog::LogDebugMessage(place.function, place.file, place.line, 'E', "Failed to open file %s",
                             path.c_str());
    return ReadEnd::kNotOpened;
  }
  LineReader reader(file.get());
  std::string line;
  bool terminated = false;
  while (raw ? reader.Next(line, terminated) : reader.NextNormalised(line, terminated)) {
    if (!take(line, terminated)) return ReadEnd::kStopped;
  }
  if (reader.Failed()) {
    CAppLog::LogDebugMessage(place.function, place.file, place.line, 'E', "%s %s", readFailure,
                             path.c_str());
    return ReadEnd::kFailed;
  }
  return ReadEnd::kEnd;
}

const char kInspectAllLines[] = "Failed to inspect all lines in file";
const char kFullyInspect[] = "Failed to fully inspect file";

}  // namespace

// ---- Time ----

uint32_t TimeNow(struct tm* out) {
  if (out == nullptr) return GLOBAL_ERROR_BAD_PARAMETER;
  time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1) || localtime_r(&now, out) == nullptr)
    return GLOBAL_ERROR_UNEXPECTED;
  return 0;
}

uint32_t TimeNowToString(const char* format, char* buffer, unsigned int size) {
  if (format == nullptr || buffer == nullptr || size == 0) return GLOBAL_ERROR_BAD_PARAMETER;
  struct tm now;
  std::memset(&now, 0, sizeof(now));
  uint32_t rc = TimeNow(&now);
  if (rc != 0) {
    CAppLog::LogReturnCode(LOG_PLACE, 'E', "TimeNow", rc, nullptr, nullptr);
    return rc;
  }
  if (std::strftime(buffer, size, format, &now) != 0) return 0;
  CAppLog::LogReturnCode(LOG_PLACE, 'E', "_tcsftime", 0, nullptr, "%s", format);
  buffer[0] = '\0';
  return GLOBAL_ERROR_UNEXPECTED;
}

uint32_t GetTickCountMs() {
  timeval now;
  if (gettimeofday(&now, nullptr) != 0) return 0;
  uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
  return static_cast<uint32_t>(ms);
}

time_t GetTimeSeconds() { return time(nullptr); }

int SleepMs(int milliseconds) {
  // A negative time sleeps for none; a long one is slept in pieces that
  // usleep's 32-bit argument can hold.
  uint64_t remaining = milliseconds > 0 ? static_cast<uint64_t>(milliseconds) * 1000u : 0;
  const uint64_t kPiece = 1000000000u;
  do {
    uint64_t piece = remaining < kPiece ? remaining : kPiece;
    int rc = usleep(static_cast<useconds_t>(piece));
    if (rc != 0) return rc;
    remaining -= piece;
  } while (remaining > 0);
  return 0;
}

void GetCurrentTimeval(timeval* out) { gettimeofday(out, nullptr); }

// ---- Files by path ----

bool FileExistsStat(const char* path, struct stat* info) {
  return path != nullptr && stat(path, info) == 0;
}

int DeleteFileByPath(const char* path) {
  if (path == nullptr) return EINVAL;
  return unlink(path) == 0 ? 0 : errno;
}

bool createDirectoryPath(const std::string& path, IFileCalls& calls) {
  if (path.empty() || path[0] != '/') return false;
  std::string prefix;
  std::string::size_type start = 1;
  while (start <= path.size()) {
    std::string::size_type slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) {
      prefix += '/';
      prefix.append(path, start, slash - start);
      struct stat info;
      if (calls.Stat(prefix.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) return false;
      } else if (calls.Mkdir(prefix.c_str(), 0755) != 0) {
        // Another process may have created it since the stat.
        if (errno != EEXIST || calls.Stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
          return false;
      }
    }
    start = slash + 1;
  }
  return true;
}

// ---- Waiting ----

int zrt_select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, timeval* timeout) {
  timeval deadline = {0, 0};
  timeval wait = {0, 0};
  if (timeout != nullptr) {
    GetCurrentTimeval(&deadline);
    TimevalAddSaturating(deadline, *timeout);
    wait = *timeout;
  }
  for (;;) {
    // select may change the time it is given, never the caller's.
    timeval copy = wait;
    int rc = select(nfds, readfds, writefds, exceptfds, timeout != nullptr ? &copy : nullptr);
    if (rc != -1) return rc;
    int error = errno;
    if (error != EINTR) {
      CAppLog::LogDebugMessage(LOG_PLACE, 'E', "zrt_select failed with errno: %d", error);
      errno = error;
      return -1;
    }
    if (timeout != nullptr) {
      timeval now;
      GetCurrentTimeval(&now);
      wait = deadline;
      TimevalSubtractClamped(wait, now);
      if (wait.tv_sec == 0 && wait.tv_usec == 0) return 0;
    }
  }
}

void TimevalAddSaturating(timeval& a, const timeval& b) {
  int64_t micros = static_cast<int64_t>(a.tv_usec) + b.tv_usec;
  int64_t carry = 0;
  if (micros >= kMicrosPerSecond) {
    carry = micros / kMicrosPerSecond;
    micros %= kMicrosPerSecond;
  }
  // Add in an order in which an overflow can only go past the limit that the
  // true sum lies beyond, so that saturating there gives the right answer.
  int64_t seconds = a.tv_sec;
  if (b.tv_sec < 0 && seconds >= 0)
    seconds = SaturatingAdd(SaturatingAdd(seconds, b.tv_sec), carry);
  else
    seconds = SaturatingAdd(SaturatingAdd(seconds, carry), b.tv_sec);
  a.tv_sec = seconds;
  a.tv_usec = micros;
}

int TimevalCompare(const timeval& a, const timeval& b) {
  if (a.tv_sec != b.tv_sec) return a.tv_sec > b.tv_sec ? 1 : -1;
  if (a.tv_usec != b.tv_usec) return a.tv_usec > b.tv_usec ? 1 : -1;
  return 0;
}

void TimevalSubtractClamped(timeval& a, const timeval& b) {
  if (TimevalCompare(a, b) <= 0) {
    a.tv_sec = 0;
    a.tv_usec = 0;
    return;
  }
  int64_t borrow = a.tv_usec < b.tv_usec ? 1 : 0;
  int64_t seconds;
  // a is later than b, so a true difference beyond the range is positive.
  if (__builtin_sub_overflow(static_cast<int64_t>(a.tv_sec) - borrow,
                             static_cast<int64_t>(b.tv_sec), &seconds))
    seconds = kMaxSeconds;
  a.tv_sec = seconds;
  a.tv_usec = a.tv_usec + borrow * kMicrosPerSecond - b.tv_usec;
}

// ---- Text files ----

// stat on path; a failure other than a missing file is reported from the
// caller's place (function, file, line).
static bool StatOrReport(const std::string& path, struct stat& info, const char* function,
                         const char* file, int line) {
  if (stat(path.c_str(), &info) == 0) return true;
  int error = errno;
  if (error != ENOENT) {
    CAppLog::LogReturnCode(function, file, line, 'E', "_tstat", static_cast<unsigned int>(error),
                           nullptr, "File: %s\nError: %s", path.c_str(), std::strerror(error));
  }
  return false;
}

bool fileExists(const std::string& path) {
  struct stat info;
  if (!StatOrReport(path, info, LOG_PLACE)) return false;
  // The whole type field decides: a socket's type shares the regular-file bit.
  return S_ISREG(info.st_mode);
}

bool fileIsReadable(const std::string& path) {
  struct stat info;
  if (!StatOrReport(path, info, LOG_PLACE)) return false;
  if (info.st_size == 0) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'W', "File (%s) is empty.", path.c_str());
    return false;
  }
  if (S_ISREG(info.st_mode) && (info.st_mode & S_IRUSR) != 0) return true;
  CAppLog::LogDebugMessage(LOG_PLACE, 'W', "File (%s) is not readable or is not a regular file.",
                           path.c_str());
  return false;
}

bool ReadTextFile(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  if (path.empty()) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "Invalid file name");
    return false;
  }
  return ReadLines(READ_PLACE, path, kInspectAllLines, [&lines](const std::string& line, bool) {
           lines.push_back(line);
           return true;
         }) == ReadEnd::kEnd;
}

bool SetTextFileContents(const std::string& path, const std::string& contents) {
  if (path.empty()) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "File name argument is invalid");
    return false;
  }
  // A failure leaves the old file as it was.
  const CDurableFile::Status status = CDurableFile().Replace(path, contents.c_str());
  if (!status.ok()) {
    CAppLog::LogDebugMessage(
        LOG_PLACE, 'E',
        status.beforeCreation() ? "Failed to open file %s" : "Failed to update file %s",
        path.c_str());
    return false;
  }
  for (const std::string& warning : status.warnings())
    CAppLog::LogDebugMessage(LOG_PLACE, 'W', "%s", warning.c_str());
  return true;
}

bool AppendLineToFile(const std::string& path, const std::string& line) {
  if (path.empty() || line.empty()) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "At least one argument is invalid");
    return false;
  }
  StdioFile file(path, "a");
  if (file.get() == nullptr) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "Failed to open file %s", path.c_str());
    return false;
  }
  bool written = std::fputc('\n', file.get()) != EOF && std::fflush(file.get()) == 0 &&
                 WriteText(file.get(), line);
  if (!file.Close() || !written) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "Failed to append to file %s", path.c_str());
    return false;
  }
  return true;
}

bool insertIntoFilePrePostMatchingLine(const std::string& path, const std::string& text,
                                       const std::string& prefix, int mode) {
  if (path.empty() || text.empty() || prefix.empty()) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "At least one argument is invalid");
    return false;
  }
  std::string output;
  const std::string inserted = std::string(text.c_str()) + "\n";
  const bool before = mode == 1;
  bool done = false;
  const ReadEnd end =
      ReadLines(READ_PLACE, path, kFullyInspect, [&](const std::string& line, bool terminated) {
        const bool matches = CStringUtils::StartsWith(line, prefix);
        if (!done && before && matches) {
          output += inserted;
          done = true;
        }
        output += line;
        if (done && !terminated) return true;  // Keep a last line without its "\n" so.
        output += '\n';
        if (!done && !before && matches) {
          output += inserted;
          done = true;
        }
        return true;
      });
  if (end != ReadEnd::kEnd) return false;
  if (!done) output += inserted;
  if (!SetTextFileContents(path, output)) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "Failed to update file %s", path.c_str());
    return false;
  }
  return true;
}

bool insertIntoFilePostMatchingLine(const std::string& path, const std::string& text,
                                    const std::string& prefix) {
  return insertIntoFilePrePostMatchingLine(path, text, prefix, 0);
}

bool insertIntoFilePreMatchingLine(const std::string& path, const std::string& text,
                                   const std::string& prefix) {
  return insertIntoFilePrePostMatchingLine(path, text, prefix, 1);
}

// The search of SeachFileForMatchingLine, telling its caller in error why it
// found nothing: 0 when the file was read to its end, ENOENT when it does not
// exist, another errno value when it could not be opened or read.
static bool SeachFileForMatchingLine(const std::string& path, const std::string& line, int& error) {
  error = 0;
  if (path.empty() || line.empty()) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "At least one argument is invalid");
    error = EINVAL;
    return false;
  }
  const ReadEnd end = ReadLines(
      READ_PLACE, path, kInspectAllLines,
      [&line](const std::string& candidate, bool) { return candidate != line; }, false, &error);
  if (end == ReadEnd::kFailed) error = EIO;
  return end == ReadEnd::kStopped;
}

bool SeachFileForMatchingLine(const std::string& path, const std::string& line) {
  int error = 0;
  return SeachFileForMatchingLine(path, line, error);
}

bool RemoveFromFileMatchingLine(const std::string& path, const std::string& line) {
  if (path.empty() || line.empty()) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "At least one argument is invalid");
    return false;
  }
  int error = 0;
  if (!SeachFileForMatchingLine(path, line, error)) {
    // Nothing to remove from a file without the line, or from no file at all;
    // a file that could not be read is a failure (the search logged it).
    return error == 0 || error == ENOENT;
  }
  std::string output;
  const ReadEnd end = ReadLines(READ_PLACE, path, kFullyInspect,
                                [&](const std::string& candidate, bool terminated) {
                                  if (candidate != line) {
                                    output += candidate;
                                    if (terminated) output += '\n';
                                  }
                                  return true;
                                });
  if (end != ReadEnd::kEnd) return false;
  if (!SetTextFileContents(path, output)) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "Failed to update file %s", path.c_str());
    return false;
  }
  return true;
}

bool FileHasOnlyWhiteSpace(const std::string& path) {
  if (path.empty()) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "File name argument is invalid");
    return false;
  }
  // Lines are taken as they are, not normalised: a NUL is not white space.
  return ReadLines(
             READ_PLACE, path, kInspectAllLines,
             [](const std::string& line, bool) {
               return line.find_first_not_of(std::string(" \n\r\t\f\v")) == std::string::npos;
             },
             true) == ReadEnd::kEnd;
}

std::string FormatLocalTimeStamp(const struct tm& time, int form) {
  char buffer[64] = {};
  if (form == 1) {
    std::snprintf(buffer, sizeof(buffer), "_%02d%02d_%02d%02d", time.tm_mon + 1, time.tm_mday,
                  time.tm_hour, time.tm_min);
  } else if (form == 2) {
    // asctime_r gives null when the text would not fit its 26 bytes, as for
    // a year beyond 9999.
    if (asctime_r(&time, buffer) == nullptr) buffer[0] = '\0';
  } else if (std::strftime(buffer, sizeof(buffer), "%c", &time) == 0) {
    buffer[0] = '\0';
  }
  return buffer;
}

std::string GetLocalTimeStamp(int form) {
  struct tm now;
  std::memset(&now, 0, sizeof(now));
  if (TimeNow(&now) != 0) return std::string();
  return FormatLocalTimeStamp(now, form);
}
