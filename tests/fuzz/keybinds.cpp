// The key bindings of options.txt, with the page's name and value: a
// binding set reads back, a reset leaves none, and every other line of the
// file stays as it was.
#include <mutex>

#include "common/text.h"
#include "fuzz_support.h"
#include "updater/keybinds.h"

namespace {

using novrel::Json;

// The file's lines as the editor sees them, without those starting with `prefix`.
std::vector<std::string> lines_without(const std::string& bytes, const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& l : novrel::split_lines(novrel::utf8_replace_invalid(bytes)))
        if (l.rfind(prefix, 0) != 0) out.push_back(std::move(l));
    return out;
}

std::string_view next_line(std::string_view& rest) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    namespace fuzz = novrel::fuzz;
    using namespace novrel::updater;
    // The page's name and value, then the file.
    std::string_view rest = fuzz::bytes_of(data, size);
    const std::string name_arg(next_line(rest));
    const std::string value_arg(next_line(rest));
    const std::string before(rest);

    const auto dir = fuzz::fresh_scratch();
    const auto file = dir / "options.txt";
    fuzz::write_bytes(file, before);
    std::mutex lock;

    const Json listed = get_keybinds(file, false);
    fuzz::require(listed["ok"] == true && listed["keys"].is_object(), "the bindings of any file are listed");

    const Json set = set_keybind(file, name_arg, value_arg, false, lock);
    // The editor cuts overlong arguments before it checks them.
    const std::string name = novrel::first_chars(name_arg, KEYBIND_NAME_MAX);
    const std::string value = novrel::first_chars(value_arg, KEYBIND_VALUE_MAX);
    if (set["ok"] == true) {
        fuzz::require(valid_keybind_name(name) && valid_keybind_value(value), "only valid bindings are written");
        const Json again = get_keybinds(file, false);
        fuzz::require(again["keys"].value(name, Json()) == value, "a binding set reads back");
        const std::string prefix = "key_" + name + ":";
        fuzz::require(lines_without(fuzz::read_bytes(file), prefix) == lines_without(before, prefix),
                      "setting a binding leaves the other lines");
    } else {
        fuzz::require(fuzz::read_bytes(file) == before, "a refused binding leaves the file");
    }

    const std::string kept = fuzz::read_bytes(file);
    const Json reset = reset_keybinds(file, false, lock);
    fuzz::require(reset["ok"] == true, "a reset of a readable file succeeds");
    fuzz::require(get_keybinds(file, false)["keys"].empty(), "a reset leaves no binding");
    fuzz::require(lines_without(fuzz::read_bytes(file), "key_") == lines_without(kept, "key_"),
                  "a reset leaves the other lines");
    return 0;
}
