// The HTTP client's own helpers, shared with its tests. Nothing outside this
// module includes it.
#pragma once

#include <string>
#include <utility>

#include "common/clock.h"
#include "net/http.h"

namespace novrel::net {

// One call of `download(url, args...)` through the retrying wrapper.
template <class Download, class... Args>
decltype(auto) _download_file_with_retries(Clock& clock, Download&& download, const std::string& url, Args&&... args) {
    auto once = with_download_retries(
        [&download](const std::string& u, auto&&... a) -> decltype(auto) { return download(u, a...); }, clock);
    return once(url, std::forward<Args>(args)...);
}

}  // namespace novrel::net
