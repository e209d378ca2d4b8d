// Time from process start to the page's first paint: the launcher's window
// against an empty web view, each started as a fresh process by this program.
//   bench_startup [rounds]     prints the medians and their ratio
// The children are this program again ("launcher" or "empty" as argument),
// so both start the same way and differ only in what they show.
#include <unistd.h>
#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "log/log.h"
#include "platform/process.h"
#include "ui/webapp/api.h"
#include "ui/webapp/qt/web_engine.h"
#include "ui/webapp/qt/window.h"

namespace fs = std::filesystem;
using namespace novrel;

namespace {

double now_epoch_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Reports the page's first paint (absolute time, epoch ms) through its title.
const char* PAINT_PROBE = R"(
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) {
    if (e.name === "first-paint" && !window.__novrelPainted) {
      window.__novrelPainted = true;
      document.title = "first-paint:" + (performance.timeOrigin + e.startTime);
    }
  }
}).observe({ type: "paint", buffered: true });
)";

void install_probe() {
    QWebEngineScript probe;
    probe.setName("paint-probe");
    probe.setSourceCode(PAINT_PROBE);
    probe.setInjectionPoint(QWebEngineScript::DocumentCreation);
    probe.setWorldId(QWebEngineScript::ApplicationWorld);
    QWebEngineProfile::defaultProfile()->scripts()->insert(probe);
}

void report_first_paint(QWebEnginePage* page) {
    QObject::connect(page, &QWebEnginePage::titleChanged, [](const QString& title) {
        if (!title.startsWith("first-paint:")) return;
        std::printf("%s\n", title.toStdString().c_str());
        std::fflush(stdout);
        std::_Exit(0);
    });
}

int child(int argc, char** argv, const std::string& kind, const fs::path& dir) {
    webapp::prepare_web_engine(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    install_probe();
    if (kind == "launcher") {
        // The steps of webapp::run, with the probe watching the page.
        auto paths = config::Paths::under(dir / "data");
        log::setup(paths.log_file);
        auto api = std::make_shared<webapp::Api>(paths);
        auto window = webapp::open_window(api);
        report_first_paint(window->page());
        window->show();
        int code = QApplication::exec();
        (void)window.release();
        return code;
    }
    // The same page background, nothing else: the least a web view paints.
    auto empty = dir / "empty.html";
    write_file_atomic(empty, "<!DOCTYPE html><html><body style=\"background:#101214\">.</body></html>");
    QWebEngineView view;
    view.resize(1200, 760);
    report_first_paint(view.page());
    view.setUrl(QUrl::fromLocalFile(QString::fromStdString(empty.string())));
    view.show();
    return QApplication::exec();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3) return child(argc, argv, argv[1], argv[2]);

    int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 7;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    fs::path dir = fs::temp_directory_path() / ("novrel-bench-startup-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path self = fs::canonical("/proc/self/exe");

    std::vector<double> launcher, empty;
    // Alternating, so a slow moment of the machine hits both alike.
    for (int r = 0; r < rounds; ++r) {
        for (const char* kind : {"empty", "launcher"}) {
            double start = now_epoch_ms();
            auto result = run_program({self.string(), kind, dir.string()}, {}, 60.0);
            auto at = result.output.find("first-paint:");
            if (!result.started || at == std::string::npos) {
                std::fprintf(stderr, "%s: no first paint (exit %d)\n%s\n", kind, result.exit_code,
                             result.output.c_str());
                return 1;
            }
            double painted = std::strtod(result.output.c_str() + at + 12, nullptr);
            (std::string(kind) == "launcher" ? launcher : empty).push_back(painted - start);
        }
    }
    fs::remove_all(dir);

    double l = median(launcher), e = median(empty);
    std::printf("first paint after process start, median of %d runs\n", rounds);
    std::printf("  empty web view : %7.1f ms\n", e);
    std::printf("  launcher window: %7.1f ms\n", l);
    std::printf("ratio launcher / empty view: %.2f\n", l / e);
    return 0;
}
