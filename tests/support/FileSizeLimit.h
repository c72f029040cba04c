#pragma once
#include <sys/resource.h>

#include <csignal>
#include <utility>

// No file of this process may grow past that many bytes while it lives, as on a full disk: a
// write past it fails (EFBIG) instead of ending the process.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        rlimit limited = m_before;
        limited.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool isSet() const { return m_set; }
    void lift() {
        if (std::exchange(m_set, false))
            ::setrlimit(RLIMIT_FSIZE, &m_before);
    }

  private:
    rlimit m_before{};
    bool m_set = false;
};
