// The installer's own helpers, shared between its files and with its tests.
// Nothing outside this module includes it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gameinstall/context.h"
#include "installer/installer.h"
#include "net/http.h"

namespace novrel::installer {

// Single-file downloads on `session` (which carries the retry policy), each
// through the retrying wrapper: streamed to a ".part" file, checked, renamed;
// a transfer without a byte for `stall_s` seconds is cut and tried again.
gameinstall::Fetcher _fetcher(std::shared_ptr<net::Session> session, double stall_s = net::DOWNLOAD_STALL_S);

// (game part, loader part) cut at the first hyphen; no hyphen: empty loader part.
std::pair<std::string, std::string> _split(std::string_view version);

// Every run of decimal digits of `version`, in order, as a number without
// leading zeros; compared element by element by _tuple_less, a prefix first.
std::vector<std::string> _forge_tuple(std::string_view version);
bool _tuple_less(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The library's raw English status in French.
std::string _fr(std::string_view raw);

// The three callbacks handed to the library, sharing one remembered maximum.
gameinstall::Callbacks _callbacks(StatusFn status, ProgressFn progress);

}  // namespace novrel::installer
