// The command line of Faultsift.
#include "FaultsiftOptions.h"

#include <stdarg.h>

#include <vector>

const char16_t kMainApplicationName[] = u"qv.common.services.systemmain.exe";
const char16_t kWtfRingBufferFile[] = u"\\MachineData\\Log\\ringbuffer_wtf.log";
const char16_t kHangScript[] =
    u"break;lm -v;.logopen \\machinedata\\log\\hang_analysis.log;~*;~*e!dumpstack;g;"
    u"break 30000;~*;~*e!dumpstack;g;break 30000;~*;~*e!dumpstack;g;.logclose;exit;";

namespace {

FILE *g_out;

enum class Option { None, Name, Usage, Dump, Kill, Attach, ThreadId, ProcessId, RingDump, Wtf, Hang, Verbose, Cmd };

struct OptionWord {
    const char16_t *word;
    Option option;
    const char16_t *missing; // the message when its value is missing; null: takes none
};

const OptionWord kOptions[] = {
    {u"-n", Option::Name, u"The -n argument requires a process name."},
    {u"-?", Option::Usage, nullptr},
    {u"/?", Option::Usage, nullptr},
    {u"-d", Option::Dump, nullptr},
    {u"-dump", Option::Dump, nullptr},
    {u"-k", Option::Kill, nullptr},
    {u"-kill", Option::Kill, nullptr},
    {u"-attach", Option::Attach, nullptr},
    {u"-tid", Option::ThreadId, u"The -tid argument requires a thread id."},
    {u"-pid", Option::ProcessId, u"The -pid argument requires a process id."},
    {u"-ringdump", Option::RingDump, u"The -ringdump argument requires a dump file path."},
    {u"-wtf", Option::Wtf, nullptr},
    {u"-hang", Option::Hang, nullptr},
    {u"-verbose", Option::Verbose, nullptr},
    {u"-cmd", Option::Cmd, u"The -cmd argument requires...well some commands."},
};

const OptionWord *findOption(const WCHAR *arg)
{
    for (const OptionWord &o : kOptions)
        if (_wcsicmp(arg, o.word) == 0)
            return &o;
    return nullptr;
}

} // namespace

void FsSetOutput(FILE *out) { g_out = out; }

FILE *FsOutput() { return g_out ? g_out : stdout; }

void FsPrint(const char *format, ...)
{
    std::vector<char> buf(1024);
    for (;;) {
        va_list ap;
        va_start(ap, format);
        int n = _vsnprintf(buf.data(), buf.size(), format, ap);
        va_end(ap);
        if (n >= 0 || buf.size() >= (1u << 20))
            break;
        buf.resize(buf.size() * 4);
    }
    FILE *out = g_out ? g_out : stdout;
    fputs(buf.data(), out);
    fflush(out);
}

FaultsiftOptions &FaultsiftOptions::Get()
{
    static FaultsiftOptions *options = new FaultsiftOptions;
    return *options;
}

uint32_t DecimalValue(const char16_t *text)
{
    uint64_t v = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        v = v * 10 + uint64_t(*text - u'0');
        if (v > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;
    }
    return uint32_t(v);
}

void ShowUsage(const char16_t *message)
{
    FsPrint("%S\r\n", message);
    FsPrint("Arguments: \r\n");
    FsPrint("-attach          Attach the debugger.\r\n");
    FsPrint("-n\t\t\t\t Name of the process on which to perform actions.\r\n");
    FsPrint("-d\t\t\t\t Create a crash dump for each thread in the process.\r\n");
    FsPrint("-k\t\t\t\t Kill the process.\r\n");
    FsPrint(
        "-tid\t\t\t Create a crash dump for a single thread (versus all threads); should be in decimal (not hex) "
        "format.\r\n");
    FsPrint("-pid\t\t\t Specify the process id (versus -n); should be in decimal (not hex) format.\r\n");
    FsPrint("-ml\t\t\t     Dump a list of modules.\r\n");
    FsPrint("-ringdump file   Dumps the system ring buffers, file name (and path) is required.\r\n");
    FsPrint(
        "-wtf\t\t\t What is The Failure?  Does the best to analize what's going wrong.  You MUST provide -n or -pid "
        "for this to work correctly!\r\n");
    FsPrint("-hang\t\t\t Dumps .net and native callstacks.");
}

void ParseCommandLine(FaultsiftOptions &o, int argc, const WCHAR *const *argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!argv[i])
            break;
        const OptionWord *word = findOption(argv[i]);
        if (!word)
            continue;
        const WCHAR *value = nullptr;
        if (word->missing) {
            if (i + 1 >= argc || !argv[i + 1]) {
                ShowUsage(word->missing);
                break;
            }
            value = argv[++i];
        }
        switch (word->option) {
        case Option::Name:
            o.processName = _wcsicmp(value, u"tarsk") == 0 || _wcsicmp(value, u"systemmain") == 0
                                ? std::u16string(kMainApplicationName)
                                : std::u16string(value);
            break;
        case Option::Usage: ShowUsage(u"Usage"); break;
        case Option::Dump: o.dump = true; break;
        case Option::Kill: o.kill = true; break;
        case Option::Attach: o.attach = true; break;
        case Option::ThreadId: o.threadId = DecimalValue(value); break;
        case Option::ProcessId: o.processId = DecimalValue(value); break;
        case Option::RingDump: o.ringDumpPath = value; break;
        case Option::Wtf:
            o.ringDumpPath = kWtfRingBufferFile;
            o.dump = true;
            break;
        case Option::Hang:
            o.ringDumpPath = kWtfRingBufferFile;
            o.hang = true;
            break;
        case Option::Verbose: o.verbose = true; break;
        case Option::Cmd: o.script = value; break;
        case Option::None: break;
        }
    }
    if (o.hang) {
        if (!o.script.empty())
            ShowUsage(u"The -cmd and -hang arguments are incompatible, ignoring -cmd switch, performing hang analysis");
        o.script = kHangScript;
    }
    if (o.dump && o.processName.empty() && o.processId == 0) {
        o.dump = false;
        ShowUsage(
            u"The -dump and -wtf cmd arguments require a process id (-pid) or name (-n).  WILL NOT generate "
            u"kdmps.");
    }
}
