// The crash doctor on any bytes: the first byte picks an exit code, the rest
// is a log. Whatever the input, the answer is a known kind, with titles and
// lines that are valid UTF-8 and bounded, and its JSON dumps.
#include "common/text.h"
#include "doctor/doctor.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    namespace fuzz = novrel::fuzz;
    using namespace novrel::doctor;
    std::string_view bytes = fuzz::bytes_of(data, size);
    std::optional<int> exit_code;
    if (!bytes.empty()) {
        constexpr int CODES[] = {1, -1073741819, -805306369, -1073741801, 0};
        if (static_cast<unsigned char>(bytes[0]) < 5) exit_code = CODES[static_cast<unsigned char>(bytes[0])];
        bytes.remove_prefix(1);
    }
    // The same bytes as one file, and split into a crash report and a log.
    const auto half = bytes.size() / 2;
    for (const auto& evidence : {std::vector<Evidence>{{"latest_launch.log", std::string(bytes)}},
                                 std::vector<Evidence>{{"crash-x.txt", std::string(bytes.substr(0, half))},
                                                       {"latest.log", std::string(bytes.substr(half))}}}) {
        const Diagnosis d = diagnose(evidence, exit_code);
        fuzz::require(!kind_name(d.kind).empty(), "a known kind");
        fuzz::require(!d.title.empty() && !d.advice.empty(), "a title and advice");
        fuzz::require(novrel::is_valid_utf8(d.matched) && d.matched.size() <= 4 * 300, "a clean matched line");
        fuzz::require(d.culprits.size() <= 8 && d.files.size() <= 8, "bounded lists");
        for (const auto& c : d.culprits) fuzz::require(novrel::is_valid_utf8(c), "clean culprits");
        fuzz::require(novrel::is_valid_utf8(novrel::doctor::to_text(d)), "clean text");
        (void)to_json(d).dump();
        if (exit_code == 0) fuzz::require(d.kind == Kind::none, "a normal stop stays one");
    }
    return 0;
}
