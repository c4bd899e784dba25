// What the program knows of the system it was built for besides the
// Platform calls: where its log goes when the settings name none, and how
// --version names the build.
#ifndef MIVRA_PLATFORM_BUILD_FACTS_H_
#define MIVRA_PLATFORM_BUILD_FACTS_H_

#include <string>

namespace mivra {

#ifdef _WIN32
inline constexpr const char* kDefaultLogFile = "C:\\MIVRA.LOG";
#else
inline constexpr const char* kDefaultLogFile = "MIVRA.LOG";
#endif

// Whether Platform::SyncFileSystem can flush a file system: not on
// Windows, where that takes an administrator's rights. Who would flush
// many files with it flushes each one there instead.
#ifdef _WIN32
inline constexpr bool kCanSyncFileSystem = false;
#else
inline constexpr bool kCanSyncFileSystem = true;
#endif

// The system and the compiler, e.g. "Linux, g++ 13.2.0".
inline std::string BuildText() {
#if defined(_WIN32) && defined(_WIN64)
  std::string text = "Windows 64-bit";
#elif defined(_WIN32)
  std::string text = "Windows 32-bit";
#elif defined(__linux__)
  std::string text = "Linux";
#else
  std::string text = "POSIX";
#endif
#if defined(__clang__)
  text += ", clang " __clang_version__;
#elif defined(__GNUC__)
  text += ", g++ " __VERSION__;
#elif defined(_MSC_VER)
  text += ", MSVC";
#endif
  return text;
}

}  // namespace mivra

#endif  // MIVRA_PLATFORM_BUILD_FACTS_H_
