/*
 * Turns the words after the diagnose flag into options and file names, then reads the end of each
 * named file as evidence. It runs the diagnosis and prints it as French text or as JSON indented
 * by two. A bad exit code, an unknown option or no file at all prints a French line and the usage,
 * and returns 2. Files that cannot be read are reported one by one and skipped; 2 comes back only
 * when none of them could be read.
 */
#include "doctor/command_line.h"

#include <charconv>

#include "common/json.h"
#include "common/path_text.h"
#include "doctor/doctor.h"

namespace novrel::doctor {

namespace {

constexpr const char* USAGE = "Usage : novrel-launcher --diagnose [--exit-code N] [--json] FICHIER...";

// The whole text must be one integer: "12x" or an empty string fail. Values from 2^31 up to 2^32-1
// keep their bits, so 3221225477 becomes the int -1073741819.
std::optional<int> whole(const std::string& text) {
    long long n = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, n);
    // Windows codes may be given as the unsigned 32-bit value (3221225477).
    if (ec != std::errc() || at != end || n < -2147483648LL || n > 4294967295LL) return std::nullopt;
    return static_cast<int>(static_cast<std::uint32_t>(n));
}

}  // namespace

int diagnose_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    bool json = false;
    std::optional<int> exit_code;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--exit-code") {
            // The assignment keeps the parsed code. A missing value, as in "--exit-code" given
            // last, fails the same way as a non-number.
            if (i + 1 >= args.size() || !(exit_code = whole(args[i + 1]))) {
                err << "Code de sortie invalide : il faut un nombre entier après --exit-code.\n" << USAGE << "\n";
                return 2;
            }
            ++i;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            err << "Option inconnue : " << a << "\n" << USAGE << "\n";
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        err << "Aucun fichier à lire.\n" << USAGE << "\n";
        return 2;
    }
    std::vector<Evidence> evidence;
    for (const auto& name : files) {
        const fs::path path = path_from_text(name);
        if (auto text = read_end(path))
            evidence.push_back({path_text(path.filename()), std::move(*text)});
        else
            err << "Fichier illisible : " << name << "\n";
    }
    if (evidence.empty()) return 2;
    const Diagnosis d = diagnose(evidence, exit_code);
    if (json)
        out << dump_json(to_json(d), 2) << "\n";
    else
        out << to_text(d);
    return 0;
}

}  // namespace novrel::doctor
