// This libcurl opens its sockets, and the wakeup pair of a multi handle, without close-on-exec;
// a child, or ssh replacing the process, must not inherit them (a connection left open in
// ssh would outlive the command's own use of it).
#pragma once

#include <curl/curl.h>

namespace qcli {

// A CURLOPT_OPENSOCKETFUNCTION: the transfer's socket, opened close-on-exec.
curl_socket_t open_cloexec_socket(void* clientp, curlsocktype purpose,
                                  curl_sockaddr* address) noexcept;

// curl_multi_init, with the descriptors that it opened made close-on-exec: the wakeup pair
// cannot be opened through a callback, so they are found afterwards. Null when libcurl
// cannot make the handle.
CURLM* multi_init_cloexec();

}  // namespace qcli
