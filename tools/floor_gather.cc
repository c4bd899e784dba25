// The yardstick F of the benchmark for many small packets: what any program
// does that looks at every byte of an inbound and keeps them durably, with
// nothing sorted. Reads each file of SRC into one reused buffer and appends
// it to the one file OUT (as cat would), flushes OUT and its directory, and
// then deletes the files of SRC one after another (as find -delete would).
//
// Usage: mivra_floor_gather SRC OUT
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kBuffer = size_t{128} << 10;

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t done = ::write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

// Appends the whole file to `out`, read through `buffer`.
bool AppendOne(const std::string& from, int out, char* buffer) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  bool ok = true;
  for (;;) {
    ssize_t got = ::read(in, buffer, kBuffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (!WriteAll(out, buffer, static_cast<size_t>(got))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mivra_floor_gather SRC OUT\n");
    return 2;
  }
  const std::string src = argv[1], to = argv[2];
  std::vector<std::string> names;
  if (DIR* d = ::opendir(src.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    std::fprintf(stderr, "mivra_floor_gather: cannot create %s\n", to.c_str());
    return 1;
  }
  auto buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
  for (const std::string& name : names) {
    if (!AppendOne(src + "/" + name, out, buffer.get())) {
      std::fprintf(stderr, "mivra_floor_gather: cannot read %s\n", name.c_str());
      return 1;
    }
  }
  if (::fsync(out) != 0 || ::close(out) != 0) return 1;
  const size_t slash = to.find_last_of('/');
  const std::string dirName = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
  int dir = ::open(dirName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) return 1;
  ::close(dir);
  for (const std::string& name : names) {
    if (::unlink((src + "/" + name).c_str()) != 0) {
      std::fprintf(stderr, "mivra_floor_gather: cannot delete %s\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
