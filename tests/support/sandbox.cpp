/*
 * Gives each test its own temporary folder, made on construction and removed with all its contents
 * on destruction; write and read take paths relative to that folder.
 */
#include "support/sandbox.h"

#include <fstream>
#include <sstream>

namespace novrel::test {

Sandbox::Sandbox() : root_(make_private_temp_dir("novrel-test-")) {}

Sandbox::~Sandbox() {
    std::error_code ec;
    // Tests may leave read-only folders behind; give the rights back first.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The root itself may have been made read-only, and removing entries needs write rights on
    // their folder.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    // Errors go into ec so the destructor never throws; anything that cannot be removed stays
    // behind.
    fs::remove_all(root_, ec);
}

fs::path Sandbox::write(std::string_view rel, std::string_view bytes) const {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    // trunc replaces an existing file entirely, so a shorter rewrite leaves no old tail.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
}

std::string Sandbox::read(std::string_view rel) const {
    std::ifstream in(root_ / rel, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened gives an empty string.
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace novrel::test
