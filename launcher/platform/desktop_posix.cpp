/*
 * Starts the system's folder or browser opener detached, and returns whether it started.
 */
#include "platform/desktop.h"
#include "platform/process.h"

namespace novrel::desktop {

bool open_folder(const fs::path& path) { return start_detached(folder_opener(current_os(), path)); }

bool open_browser(const std::string& url) { return start_detached(browser_opener(current_os(), url)); }

}  // namespace novrel::desktop
