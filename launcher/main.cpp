// The launcher's entry point. Two command-line options, both answered before
// anything opens: --version, and for the staff --diagnose, which reads a
// player's crash files.
#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "config/config.h"
#include "doctor/command_line.h"
#include "ui/webapp/qt/single_instance.h"
#include "ui/webapp/qt/web_engine.h"
#include "ui/webapp/qt/window.h"
#include "updater/self_update.h"

namespace {

// "--version" prints the build's version and ends, before anything else: no
// window, no file touched, so packaging checks can run it anywhere.
bool answer_version(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            const std::string line = std::string(novrel::config::VERSION) + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            return true;
        }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (answer_version(argc, argv)) return 0;
    // Before anything else: no window, no data folder, no clean-up beside the launcher.
    if (argc > 1 && std::string(argv[1]) == "--diagnose") {
        const std::vector<std::string> args(argv + 2, argv + argc);
        const int code = novrel::doctor::diagnose_command(args, std::cout, std::cerr);
        std::cout.flush();
        return code;
    }
    // What a previous update left beside the launcher goes first, before the
    // log or anything else opens a file.
    novrel::updater::nettoyer_ancien_exe();
    novrel::webapp::prepare_web_engine(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Every text a player sees is French, the native dialogs' buttons included,
    // whatever the system's language.
    QTranslator qt_french;
    if (qt_french.load(QStringLiteral("qtbase_fr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qt_french);
    auto paths = novrel::config::Paths::under(novrel::config::default_data_dir());
    // A second start on the same data folder shows the running launcher and ends here.
    auto instance = novrel::webapp::hand_over_to_running_launcher(paths.data_dir);
    if (!instance.held) {
        std::fflush(nullptr);
        std::_Exit(instance.exit_code);
    }
    int code = novrel::webapp::run(paths, instance.held.get());
    // The window is closed: end now, without waiting for background workers;
    // a game already started keeps running on its own.
    std::fflush(nullptr);
    std::_Exit(code);
}
