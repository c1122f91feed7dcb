#ifndef VPN_COMMON_UTILITY_SYSUTILS_H_
#define VPN_COMMON_UTILITY_SYSUTILS_H_

#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "vpn/Common/Utility/DurableFile.h"

// The system utility module: time, waiting and small text files.
// Return codes are those of vpn/Common/Log/ErrorCatalogue.h; the file
// functions return booleans instead and log each failure where it is found.
// Nothing here keeps state or takes a lock.

// ---- Time ----

// Fills *out with the current local time. 0; GLOBAL_ERROR_BAD_PARAMETER for
// a null out; GLOBAL_ERROR_UNEXPECTED when the system cannot tell the time.
uint32_t TimeNow(struct tm* out);
// The current local time formatted by strftime into buffer. 0 on success;
// GLOBAL_ERROR_BAD_PARAMETER (not logged) for a null format or buffer or a
// zero size; TimeNow's code when the time is unavailable; GLOBAL_ERROR_UNEXPECTED
// with buffer empty when the text does not fit or would be empty.
uint32_t TimeNowToString(const char* format, char* buffer, unsigned int size);
// Milliseconds since the epoch, truncated to 32 bits; 0 when the clock fails.
uint32_t GetTickCountMs();
// Seconds since the epoch.
time_t GetTimeSeconds();
// Sleeps for milliseconds (none when negative); usleep's result: 0, or -1
// when interrupted.
int SleepMs(int milliseconds);
// The current time of day into *out.
void GetCurrentTimeval(timeval* out);

// ---- Files by path ----

// True when path is non-null and stat succeeds; info then holds the status.
bool FileExistsStat(const char* path, struct stat* info);
// Removes the file. 0 on success, EINVAL for a null path, else unlink's errno.
int DeleteFileByPath(const char* path);
// Creates the absolute directory path and every missing directory above it
// (mode 0755 less the umask), through calls. True when every component is,
// or now is, a directory; false for an empty or relative path, a component
// that exists but is not a directory, or a failing mkdir. Directories created
// before a failure stay; nothing is logged.
bool createDirectoryPath(const std::string& path, IFileCalls& calls = IFileCalls::System());

// ---- Waiting ----

// select() that survives interrupting signals: after EINTR it waits again
// for what is left of the time-out, and returns 0 once the deadline has
// passed. A null timeout waits without limit, as select does. *timeout is
// never modified. Returns select's result: the number of ready descriptors,
// 0 on time-out, -1 on failure (logged).
int zrt_select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, timeval* timeout);

// a += b for normalised values (microseconds 0-999,999); a's seconds
// saturate at the largest 64-bit value, or the smallest, instead of
// overflowing.
void TimevalAddSaturating(timeval& a, const timeval& b);
// 1 when a is later than b, -1 when earlier, 0 when equal.
int TimevalCompare(const timeval& a, const timeval& b);
// a -= b, or a = (0, 0) when a is not later than b.
void TimevalSubtractClamped(timeval& a, const timeval& b);

// ---- Text files ----
//
// Lines end at "\n"; a final "\n" does not start another line. Lines that
// are read are normalised (trailing "\r\n" removed, anything from the first
// NUL on dropped) except by FileHasOnlyWhiteSpace. Texts are written up to
// their first NUL. The rewriting functions build the new contents in memory
// and replace the file with them through SetTextFileContents; a failure while
// reading or rewriting leaves the file unchanged.

// True when path names a regular file (stat, following links). A missing
// file is false without logging; other stat failures are logged.
bool fileExists(const std::string& path);
// True when path names a non-empty regular file whose owner-read bit is set.
bool fileIsReadable(const std::string& path);
// Replaces lines with the file's normalised lines. True when the whole file
// was read; on a read error the lines read so far stay.
bool ReadTextFile(const std::string& path, std::vector<std::string>& lines);
// Replaces the file with contents, all or nothing, as CDurableFile does (a
// new file is 0644 less the umask; a link to a regular file is followed).
// True only when the new file is on disk; on failure the old file is as it
// was: "Failed to open file" when nothing could be created, "Failed to
// update file" when a later step failed. The replacement's warnings are
// logged as warnings.
bool SetTextFileContents(const std::string& path, const std::string& contents);
// Appends "\n" and then line (without a line break after it). True only when
// the bytes reached the file.
bool AppendLineToFile(const std::string& path, const std::string& line);
// Rewrites the file with text as a line before (mode 1) or after (any other
// mode) the first line that begins with prefix, or as a new last line when no
// line does. True when the file was rewritten.
bool insertIntoFilePrePostMatchingLine(const std::string& path, const std::string& text,
                                       const std::string& prefix, int mode);
bool insertIntoFilePostMatchingLine(const std::string& path, const std::string& text,
                                    const std::string& prefix);
bool insertIntoFilePreMatchingLine(const std::string& path, const std::string& text,
                                   const std::string& prefix);
// True when the file has a line equal to line; false when it has none or
// cannot be read (logged).
bool SeachFileForMatchingLine(const std::string& path, const std::string& line);
// Removes every line equal to line and rewrites the file. True when all were
// removed, when none was there (file untouched) and when the file does not
// exist; false when it exists but cannot be read, or the rewrite fails.
bool RemoveFromFileMatchingLine(const std::string& path, const std::string& line);
// True when every line holds only " \n\r\t\f\v" (an empty file included).
bool FileHasOnlyWhiteSpace(const std::string& path);

// The current local time as text: form 1 "_MMDD_hhmm", form 2 asctime's text
// with its "\n", any other form strftime's "%c". Empty when the time or its
// text is unavailable.
std::string GetLocalTimeStamp(int form);
// GetLocalTimeStamp's formatting of a given broken-down time.
std::string FormatLocalTimeStamp(const struct tm& time, int form);

#endif  // VPN_COMMON_UTILITY_SYSUTILS_H_
