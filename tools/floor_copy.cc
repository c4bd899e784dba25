// The floor of the benchmark: the least a program can do that takes every
// packet of an inbound and leaves its bytes durably in new files, with no
// look at the bytes at all. Copies each file of SRC into DST inside the
// kernel (copy_file_range), flushes each copy and the directory, and then
// deletes the originals from eight threads.
//
// Usage: mivra_floor_copy SRC DST
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

bool CopyOne(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  struct stat st;
  ok = ok && ::fstat(in, &st) == 0;
  off_t left = ok ? st.st_size : 0;
  while (ok && left > 0) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr,
                                  static_cast<size_t>(left), 0);
    ok = n > 0;
    left -= n;
  }
  ok = ok && ::fsync(out) == 0;
  if (out >= 0) ok = ::close(out) == 0 && ok;
  ::close(in);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mivra_floor_copy SRC DST\n");
    return 2;
  }
  std::string src = argv[1], dst = argv[2];
  std::vector<std::string> names;
  if (DIR* d = ::opendir(src.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  for (const std::string& name : names) {
    if (!CopyOne(src + "/" + name, dst + "/" + name)) {
      std::fprintf(stderr, "mivra_floor_copy: cannot copy %s\n", name.c_str());
      return 1;
    }
  }
  int dir = ::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) return 1;
  ::close(dir);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (size_t i = next++; i < names.size(); i = next++) {
      if (::unlink((src + "/" + names[i]).c_str()) != 0) failed = true;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  return failed ? 1 : 0;
}
