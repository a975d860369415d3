#include "rest/curl_cloexec.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace qcli {

curl_socket_t open_cloexec_socket(void* /*clientp*/, curlsocktype /*purpose*/,
                                  curl_sockaddr* address) noexcept {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

namespace {

std::vector<int> open_descriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return fds;
    }
    while (const dirent* entry = ::readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != ::dirfd(dir)) {
            fds.push_back(fd);
        }
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

}  // namespace

CURLM* multi_init_cloexec() {
    std::vector<int> before = open_descriptors();
    CURLM* multi = curl_multi_init();
    for (int fd : open_descriptors()) {
        if (!std::binary_search(before.begin(), before.end(), fd)) {
            int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0) {
                (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
        }
    }
    return multi;
}

}  // namespace qcli
