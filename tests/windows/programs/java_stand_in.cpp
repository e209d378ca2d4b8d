// A stand-in for the runtime's java.exe and javaw.exe, so that the game's
// installation and Play run as Windows code up to a joined game. It reads
// its command line as the JVM does (argument files, -cp, -D properties, the
// main class) and plays the two programs of the development loader:
//   novrel.devloader.processor.Main  copies --input to --output and appends
//       "side=<side>\n", after checking the paths it was given;
//   novrel.devloader.game.Main       prints how it was started (the game
//       token masked), joins the server it was pointed at with a login
//       handshake, presents its token to the website the server names, then
//       lasts as long as the server keeps it, holding every mod open as
//       the game's loader does (no delete sharing). -Ddevloader.exit=N ends
//       it with code N after -Ddevloader.delay_ms.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/digest.h"
#include "common/json.h"
#include "common/utf16_win.h"
#include "mcping/mcping_internal.h"
#include "mcping/tcp.h"
#include "net/http.h"

namespace fs = std::filesystem;
using novrel::narrow;
using novrel::widen;

namespace {

const std::string TOKEN_PROPERTY = "-Dnovrel.sas=";
constexpr int PROTOCOL = 763;  // 1.20.1
const std::string SITE_CHANNEL = "novrel:site";

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + narrow(path.wstring()));
    return {std::istreambuf_iterator<char>(in), {}};
}

// The JVM's argument-file syntax: words split on blanks, quotes group, and
// inside quotes a backslash escapes the next character.
std::vector<std::string> argument_file_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
            if (in_word) words.push_back(std::move(word)), word.clear(), in_word = false;
        } else if (c == '"' || c == '\'') {
            in_word = true;
            for (++i; i < text.size() && text[i] != c; ++i) {
                if (text[i] != '\\' || i + 1 == text.size()) {
                    word += text[i];
                    continue;
                }
                switch (const char e = text[++i]) {
                    case 'n':
                        word += '\n';
                        break;
                    case 'r':
                        word += '\r';
                        break;
                    case 't':
                        word += '\t';
                        break;
                    case 'f':
                        word += '\f';
                        break;
                    default:
                        word += e;
                }
            }
        } else {
            in_word = true;
            word += c;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

struct Command {
    std::vector<std::string> jvm;  // as given, argument files expanded
    std::vector<std::string> classpath;
    std::map<std::string, std::string> properties;
    std::string main_class;
    std::vector<std::string> args;
};

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + 1)
        out.push_back(text.substr(from, at - from));
    out.push_back(text.substr(from));
    return out;
}

Command parse(const std::vector<std::string>& given) {
    // Argument files count before the main class only, as for the JVM.
    std::vector<std::string> words;
    bool value_next = false;
    size_t i = 0;
    for (; i < given.size(); ++i) {
        const std::string& w = given[i];
        if (!value_next && w.size() > 1 && w[0] == '@') {
            for (auto& v : argument_file_words(read_all(fs::path(widen(w.substr(1)))))) words.push_back(std::move(v));
            continue;
        }
        const bool main_class = !value_next && (w.empty() || w[0] != '-');
        value_next = !value_next && (w == "-cp" || w == "-classpath");
        words.push_back(w);
        if (main_class) {
            ++i;
            break;
        }
    }
    words.insert(words.end(), given.begin() + static_cast<long>(i), given.end());

    Command c;
    size_t k = 0;
    for (; k < words.size(); ++k) {
        const std::string& w = words[k];
        if (w == "-cp" || w == "-classpath") {
            if (k + 1 == words.size()) throw std::runtime_error(w + " needs a value");
            c.jvm.push_back(w);
            c.jvm.push_back(words[++k]);
            c.classpath = split(words[k], ';');
        } else if (!w.empty() && w[0] == '-') {
            c.jvm.push_back(w);
            if (w.rfind("-D", 0) == 0) {
                const auto eq = w.find('=');
                c.properties[w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2)] =
                    eq == std::string::npos ? "" : w.substr(eq + 1);
            }
        } else {
            break;
        }
    }
    if (k == words.size()) throw std::runtime_error("no main class");
    c.main_class = words[k];
    c.args.assign(words.begin() + static_cast<long>(k) + 1, words.end());
    return c;
}

std::optional<std::string> option(const std::vector<std::string>& args, const std::string& name) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return std::nullopt;
}

[[noreturn]] void fail(const std::string& why, int code) {
    std::cerr << why << std::endl;
    std::exit(code);
}

int processor(const Command& c) {
    // The real processor needs its library on the class path: so must we.
    bool has_library = false;
    for (const auto& entry : c.classpath) {
        if (!fs::is_regular_file(fs::path(widen(entry)))) fail("class path entry missing: " + entry, 1);
        has_library = has_library || entry.find("devlib-1.0.jar") != std::string::npos;
    }
    if (!has_library) fail("NoClassDefFoundError: novrel/devloader/lib/Options", 1);
    auto require = [&](const std::string& name) {
        auto v = option(c.args, name);
        if (!v) fail("missing " + name, 1);
        return fs::path(widen(*v));
    };
    const std::string side = narrow(require("--side").wstring());
    for (const char* file : {"--minecraft", "--installer"})
        if (!fs::is_regular_file(require(file))) fail(std::string(file) + " is not a file", 3);
    for (const char* dir : {"--root", "--libraries"})
        if (!fs::is_directory(require(dir))) fail(std::string(dir) + " is not a folder", 3);
    const std::string input = read_all(require("--input"));
    const fs::path output = require("--output");
    fs::create_directories(output.parent_path());
    std::ofstream(output, std::ios::binary) << input << "side=" << side << "\n";
    std::cout << "patched " << narrow(output.wstring()) << std::endl;
    return 0;
}

using novrel::mcping::_read_exact;
using novrel::mcping::_read_varint;
using novrel::mcping::_varint;

std::string text(const std::string& s) { return _varint(s.size()) + s; }

void send_packet(novrel::mcping::TcpConnection& conn, int id, const std::string& payload) {
    const std::string body = _varint(static_cast<std::uint64_t>(id)) + payload;
    conn.write_all(_varint(body.size()) + body);
}

// A received packet's body, read with the same helpers as the stream.
class Body final : public novrel::mcping::Reader {
public:
    explicit Body(std::string bytes) : bytes_(std::move(bytes)) {}
    size_t read_some(char* buf, size_t n) override {
        n = std::min(n, bytes_.size() - at_);
        std::copy_n(bytes_.data() + at_, n, buf);
        at_ += n;
        return n;
    }
    std::string text() { return _read_exact(*this, static_cast<size_t>(_read_varint(*this))); }
    std::string rest() { return bytes_.substr(at_); }

private:
    std::string bytes_;
    size_t at_ = 0;
};

std::string uuid_bytes(const std::string& uuid) {
    std::string hex;
    for (char ch : uuid)
        if (ch != '-') hex += ch;
    if (hex.size() != 32) throw std::runtime_error("uuid illisible : " + uuid);
    std::string out;
    for (size_t i = 0; i < 32; i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Handshake (next state: login), Login Start, the server's plugin request
// naming its website, Login Success. Returns the website, if named.
std::optional<std::string> join(novrel::mcping::TcpConnection& conn, const std::string& host, int port,
                                const std::string& name, const std::optional<std::string>& uuid) {
    std::string hello = _varint(PROTOCOL) + text(host);
    hello += static_cast<char>((port >> 8) & 0xFF);
    hello += static_cast<char>(port & 0xFF);
    send_packet(conn, 0x00, hello + _varint(2));
    send_packet(conn, 0x00, text(name) + (uuid ? '\x01' + uuid_bytes(*uuid) : std::string(1, '\0')));

    std::optional<std::string> site;
    while (true) {
        Body p(_read_exact(conn, static_cast<size_t>(_read_varint(conn))));
        const auto id = _read_varint(p);
        if (id == 0x00) throw std::runtime_error("refusé : " + p.text());
        if (id == 0x02) return site;
        if (id != 0x04) throw std::runtime_error("paquet inattendu " + std::to_string(id));
        const auto message = _read_varint(p);
        const bool known = p.text() == SITE_CHANNEL;
        send_packet(conn, 0x02, _varint(message) + static_cast<char>(known ? 1 : 0));
        if (known) site = p.rest();
    }
}

// What the server's mod does with the token: hands it to the website once.
void present(const std::string& site, const std::string& token) {
    try {
        novrel::net::Session session;
        novrel::net::Request r;
        r.method = "POST";
        r.url = site + "/api/auth/jeu/presenter";
        r.json = novrel::Json{{"jeton", token}};
        r.timeout = {5, 15};
        const long status = session.request(r).status;
        std::cout << (status == 200 ? "jeton accepté" : "jeton refusé (HTTP " + std::to_string(status) + ")")
                  << std::endl;
    } catch (const std::exception& e) {
        std::cout << "site injoignable : " << e.what() << std::endl;
    }
}

// The game's loader keeps each mod's jar open while the game runs, without
// delete sharing: Windows then refuses to replace or remove them.
std::vector<HANDLE> hold_mods() {
    std::vector<HANDLE> held;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::current_path() / "mods", ec)) {
        if (e.path().extension() != ".jar") continue;
        HANDLE h = ::CreateFileW(e.path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) held.push_back(h);
    }
    return held;
}

int game(const Command& c) {
    const std::vector<HANDLE> mods = hold_mods();
    for (const auto& a : c.jvm)
        std::cout << "jvm " << (a.rfind(TOKEN_PROPERTY, 0) == 0 ? TOKEN_PROPERTY + "***" : a) << "\n";
    for (const auto& a : c.args) std::cout << "arg " << a << "\n";
    const auto token = c.properties.find("novrel.sas");
    std::cout << (token == c.properties.end() ? "sas absent" : "sas sha256 " + novrel::sha256_hex(token->second))
              << "\n";
    std::cout << "cwd " << narrow(fs::current_path().wstring()) << "\n";
    std::cout << "mods ouverts : " << mods.size() << std::endl;

    std::optional<int> exit_code;
    if (auto e = c.properties.find("devloader.exit"); e != c.properties.end()) {
        exit_code = std::stoi(e->second);
        const auto d = c.properties.find("devloader.delay_ms");
        const int delay = d == c.properties.end() ? 0 : std::stoi(d->second);
        std::thread([code = *exit_code, delay] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            std::cout.flush();
            ::ExitProcess(static_cast<UINT>(code));
        }).detach();
    }

    auto target = option(c.args, "--quickPlayMultiplayer");
    if (!target && option(c.args, "--server"))
        target = *option(c.args, "--server") + ":" + option(c.args, "--port").value_or("25565");
    const std::string name = option(c.args, "--username").value_or("Joueur");
    if (target) {
        const auto colon = target->rfind(':');
        const std::string host = colon == std::string::npos ? *target : target->substr(0, colon);
        const int port = colon == std::string::npos ? 25565 : std::stoi(target->substr(colon + 1));
        // One time-out for every step: the game stays as long as the server
        // keeps it, which no test makes last an hour.
        std::unique_ptr<novrel::mcping::TcpConnection> conn;
        try {
            conn = novrel::mcping::TcpConnection::open(host, port, 3600);
            const auto site = join(*conn, host, port, name, option(c.args, "--uuid"));
            std::cout << "connecté à " << *target << " en tant que " << name << std::endl;
            if (token != c.properties.end() && site) present(*site, token->second);
        } catch (const std::exception& e) {
            std::cout << "connexion impossible à " << *target << " : " << e.what() << std::endl;
            conn.reset();
        }
        if (conn) {
            // Playing until the server closes the connection (a reset is an end too).
            char buf[4096];
            try {
                while (conn->read_some(buf, sizeof buf) > 0) {}
            } catch (const novrel::mcping::PingFailure&) {}
            std::cout << "déconnecté par le serveur" << std::endl;
            if (!exit_code) return 0;
        }
    }
    // No server (or the test's exit switch decides): wait to be closed.
    for (;;) ::Sleep(INFINITE);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> given;
    for (int i = 1; i < argc; ++i) given.push_back(narrow(argv[i]));
    try {
        if (given.size() == 1 && given[0] == "-version") {
            std::cerr << "openjdk version \"17.0.99\" (stand-in)" << std::endl;
            return 0;
        }
        const Command c = parse(given);
        if (c.main_class == "novrel.devloader.processor.Main") return processor(c);
        if (c.main_class == "novrel.devloader.game.Main") return game(c);
        fail("Error: Could not find or load main class " + c.main_class, 1);
    } catch (const std::exception& e) {
        fail(std::string("stand-in java: ") + e.what(), 1);
    }
}
