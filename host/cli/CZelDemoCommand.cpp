// zelhost demo: the demo's scenario told step by step, every line fitted to 80 columns.
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>

#include "CZelHostCommands.h"
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "CZelScratchFolder.h"
#include "host/CZelDemoScenario.h"
#include "host/CZelSafeText.h"
#include "tavo/TdTrace.h"

#ifndef ZEL_SOURCE_EXAMPLES_DIR
#error "ZEL_SOURCE_EXAMPLES_DIR must name the source tree's examples folder"
#endif
#ifndef ZEL_INSTALLED_EXAMPLES_DIR
#error "ZEL_INSTALLED_EXAMPLES_DIR must name the installed examples folder relative to the program"
#endif

namespace nxzel::host {

namespace {

constexpr int kDemoTraceLevel = 4;
constexpr std::size_t kDemoWidth = 80;
constexpr int kDemoSteps = CZelDemoScenario::kSteps;

// The first bytes of text that fill at most columns characters of UTF-8,
// cut at a character boundary, with "..." in the last three columns when it
// was cut.
std::string fittedColumns(const std::string& text, std::size_t columns) {
    std::size_t count = 0;
    std::size_t keep = 0;  // bytes of the characters that fit before "..."
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (count == columns - 3)
            keep = i;
        if (++count > columns)
            return text.substr(0, keep) + "...";
    }
    return text;
}

// While the demo runs, each trace line of the module is cut to the demo's
// width, so that a long object text is shown shortened; the line goes on to
// the sink in force before (made safe to print first, so that the cut is
// made on what the terminal shows), or, when none was, to err (which must
// outlive it); the previous sink is put back on destruction.
class CZelFittedTrace {
  public:
    explicit CZelFittedTrace(std::ostream& err)
        : m_previous(TdSetTraceSink([this, &err](const char* topic, int level, const char* text) {
              const std::string prefix =
                  "[" + zelSafeMessage(topic) + ":" + std::to_string(level) + "] ";
              const std::size_t room =
                  prefix.size() + 10 < kDemoWidth ? kDemoWidth - prefix.size() : 10;
              const std::string fitted = fittedColumns(zelSafeMessage(text), room);
              if (m_previous) {
                  m_previous(topic, level, fitted.c_str());
              } else {
                  err << prefix << fitted << std::endl;
              }
          })) {}
    ~CZelFittedTrace() { TdSetTraceSink(std::move(m_previous)); }
    CZelFittedTrace(const CZelFittedTrace&) = delete;
    CZelFittedTrace& operator=(const CZelFittedTrace&) = delete;

  private:
    TdTraceSink m_previous;
};

// A line cut to the demo's width, with "..." where it was cut.
std::string fitted(std::string line) {
    if (line.size() <= kDemoWidth)
        return line;
    line.resize(kDemoWidth - 3);
    return line + "...";
}

// The scenario's events as numbered steps, each with one plain line saying
// what it shows and indented details, every line at most kDemoWidth columns. Every line is
// flushed, so that it lands after the trace lines (standard error) of the
// call it reports when both streams go to one terminal or file. A quiet
// report writes only the summary.
class CZelDemoLines {
  public:
    CZelDemoLines(std::ostream& out, bool quiet) : m_out(out), m_bQuiet(quiet) {}

    void line(const std::string& text) {
        if (!m_bQuiet)
            m_out << fitted(text) << std::endl;
    }
    void step(int number, const std::string& title, const std::string& shows) {
        m_nStep = number;
        m_title = title;
        if (m_nStep > 1)
            line("");
        line(std::to_string(m_nStep) + ". " + title);
        line("   " + shows);
    }
    // A detail; one too long for a line goes on over lines indented two
    // more, broken at a space where there is one.
    void detail(std::string text) {
        std::string indent = "   ";
        while (indent.size() + text.size() > kDemoWidth) {
            const std::size_t room = kDemoWidth - indent.size();
            std::size_t cut = text.rfind(' ', room);
            if (cut == std::string::npos || cut == 0)
                cut = room;
            line(indent + text.substr(0, cut));
            text.erase(0, cut == room ? cut : cut + 1);
            indent = "     ";
        }
        line(indent + text);
    }

    // Tells one event of the scenario.
    void tell(const CZelDemoEvent& event) {
        switch (event.m_eKind) {
            case CZelDemoEvent::EKind::eStep:
                step(event.m_nStep, event.m_title, event.m_text);
                break;
            case CZelDemoEvent::EKind::eDetail:
                detail(event.m_text);
                break;
            case CZelDemoEvent::EKind::eExcerpt:
                line(fitted("   " + event.m_text));
                break;
        }
    }

    // "demo: all 9 steps as expected".
    void passed() { m_out << "demo: all " << kDemoSteps << " steps as expected" << std::endl; }
    // "demo: step 3 of 9 failed: TITLE", the later steps not run.
    std::string failed() const {
        return fitted("demo: step " + std::to_string(m_nStep) + " of " +
                      std::to_string(kDemoSteps) + " failed: " + m_title);
    }

  private:
    std::ostream& m_out;
    bool m_bQuiet;
    int m_nStep = 0;
    std::string m_title;
};

// The example objects: --objects, else the installed examples folder beside
// the program's (share/zelStoragePlugin/examples), else the source tree's.
std::string objectsFile(const CZelHostInvocation& invocation) {
    if (const std::optional<std::string> given = invocation.option("--objects")) {
        if (given->empty())
            throw CZelHostUsageError("option --objects needs a file path");
        return *given;
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path installed =
            self.parent_path() / ZEL_INSTALLED_EXAMPLES_DIR / "objects.xml";
        if (std::filesystem::is_regular_file(installed, error))
            return installed.lexically_normal().string();
    }
    return std::string(ZEL_SOURCE_EXAMPLES_DIR) + "/objects.xml";
}

}  // namespace

int runZelDemoCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    const int traceLevel = applyZelTraceLevel(invocation, kDemoTraceLevel);
    const CZelFittedTrace fittedTrace(invocation.err());
    const bool quiet = zelQuiet(invocation);
    CZelDemoLines report(out, quiet);
    // Mistakes on the command line are told before any step.
    CZelDemoSettings settings;
    settings.m_objectsFile = objectsFile(invocation);
    if (invocation.option("--db"))
        settings.m_database = zelDatabasePath(invocation);
    settings.m_registry = zelRegistryOption(invocation);
    settings.m_schemaFile = zelSchemaOption(invocation);
    settings.m_module = zelModulePath(invocation);
    settings.m_notice = zelCommandNotice(invocation);
    settings.m_nTraceLevel = traceLevel;
    // Made when the scenario first asks for a scratch file; removed after
    // the scenario has let go of everything in it.
    std::unique_ptr<CZelScratchFolder> scratch;
    settings.m_scratchFile = [&scratch](const std::string& name) {
        if (!scratch)
            scratch = std::make_unique<CZelScratchFolder>("zelhost-demo");
        return scratch->file(name);
    };
    CZelDemoScenario demo(std::move(settings),
                          [&report](const CZelDemoEvent& event) { report.tell(event); });
    demo.requireNothingStored();
    report.line("zelhost demo: the storage-plugin module at work in a host, step by step.");
    report.line(traceLevel > 0 ? "The module's own trace goes to standard error (levels 1 to " +
                                     std::to_string(traceLevel) + ")."
                               : "The module's trace is off.");
    report.line("");
    try {
        demo.run();
    } catch (const std::exception&) {
        // The failure leaves as it is, with its kind.
        out << report.failed() << std::endl;
        throw;
    }
    report.line("");
    report.passed();
    return kZelHostExitOk;
}

}  // namespace nxzel::host
