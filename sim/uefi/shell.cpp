// The EFI 1.1 shell: internal commands registered by drivers, device names, file arguments and a
// command loop fed by a terminal or a script.
#include <string.h>

#include <map>

#include "UefiSimShell.h"
#include "coreInternal.h"

namespace uefisim {

EFI_UNICODE_COLLATION_PROTOCOL *collation();

namespace {

EFI_GUID kEnvGuid = EFI_SHELL_ENVIRONMENT_GUID;
EFI_GUID kInterfaceGuid = EFI_SHELL_INTERFACE_GUID;
EFI_GUID kExtensionGuid = SHELL_EXTENSION_PROTOCOL_GUID;

struct Command {
    std::u16string name;
    SHELLENV_INTERNAL_COMMAND handler = nullptr;
    SHELLCMD_GET_LINE_HELP help = nullptr;
    std::string builtinHelp;
};

struct Mapping {
    std::string name; // "blk0", "fs0"
    std::vector<UINT8> path;
};

std::vector<Command> g_commands;
std::vector<std::pair<EFI_GUID, std::string>> g_protNames;
std::vector<Mapping> g_map;
std::string g_cwdVolume = "fs0";
std::u16string g_cwdPath = u"\\";
bool g_break;
bool g_started;
bool g_exit;

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c + 32);
    return s;
}

std::vector<UINT8> pathBytes(EFI_HANDLE h)
{
    EFI_DEVICE_PATH_PROTOCOL *dp = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(h, &kDevicePathGuid, (VOID **)&dp)) || !dp)
        return {};
    UINTN n = dpSize(dp) + 4;
    const UINT8 *p = reinterpret_cast<const UINT8 *>(dp);
    return std::vector<UINT8>(p, p + n);
}

void buildMap()
{
    g_map.clear();
    for (auto [guid, prefix] : {std::pair<EFI_GUID *, const char *>{&kBlockIoGuid, "blk"}, {&kSfsGuid, "fs"}}) {
        UINTN n = 0;
        EFI_HANDLE *hs = nullptr;
        if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, guid, nullptr, &n, &hs)))
            continue;
        for (UINTN i = 0; i < n; ++i) {
            std::vector<UINT8> p = pathBytes(hs[i]);
            if (!p.empty())
                g_map.push_back({std::string(prefix) + std::to_string(i), p});
        }
        gBS->FreePool(hs);
    }
}

const Mapping *findMap(const std::string &name)
{
    for (const Mapping &m : g_map)
        if (m.name == lower(name))
            return &m;
    return nullptr;
}

std::string pathText(const std::vector<UINT8> &p)
{
    std::string s;
    char buf[8];
    for (size_t i = 0; i + 4 <= p.size();) {
        UINTN len = p[i + 2] | p[i + 3] << 8;
        if (p[i] == END_DEVICE_PATH_TYPE || len < 4)
            break;
        snprintf(buf, sizeof buf, "%s%02x%02x", s.empty() ? "" : "/", p[i], p[i + 1]);
        s += buf;
        if (p[i] == MEDIA_DEVICE_PATH && p[i + 1] == MEDIA_HARDDRIVE_DP && len >= 8) {
            UINT32 n;
            memcpy(&n, &p[i + 4], 4);
            s += "(" + std::to_string(n) + ")";
        }
        i += len;
    }
    return s;
}

void print(const std::string &s)
{
    std::string t;
    for (char c : s) {
        if (c == '\n')
            t += '\r';
        t += c;
    }
    std::u16string w = utf8ToUtf16(t);
    gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(w.c_str()));
}

std::vector<std::u16string> splitLine(const std::u16string &line)
{
    std::vector<std::u16string> words;
    std::u16string cur;
    bool quoted = false, any = false;
    for (CHAR16 c : line) {
        if (c == u'"') {
            quoted = !quoted;
            any = true;
        } else if ((c == u' ' || c == u'\t') && !quoted) {
            if (any || !cur.empty())
                words.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
        }
    }
    if (any || !cur.empty())
        words.push_back(cur);
    return words;
}

std::string helpOf(const Command &c)
{
    if (!c.help)
        return c.builtinHelp;
    CHAR16 *s = nullptr;
    if (EFI_ERROR(c.help(&s)) || !s)
        return "";
    std::string t = utf16ToUtf8(s);
    gBS->FreePool(s);
    return t;
}

EFI_STATUS builtin(const std::vector<std::u16string> &w)
{
    std::string cmd = lower(utf16ToUtf8(w[0].c_str()));
    if (cmd == "help") {
        for (const Command &c : g_commands) {
            std::string n = utf16ToUtf8(c.name.c_str());
            n.resize(n.size() < 12 ? 12 : n.size(), ' ');
            print(n + " " + helpOf(c) + "\n");
        }
        return EFI_SUCCESS;
    }
    if (cmd == "map") {
        if (w.size() > 1 && utf16ToUtf8(w[1].c_str()) == "-r")
            buildMap();
        for (const Mapping &m : g_map)
            print(m.name + " : " + pathText(m.path) + "\n");
        return EFI_SUCCESS;
    }
    if (cmd == "echo") {
        std::string s;
        for (size_t i = 1; i < w.size(); ++i)
            s += (i > 1 ? " " : "") + utf16ToUtf8(w[i].c_str());
        print(s + "\n");
        return EFI_SUCCESS;
    }
    if (cmd == "exit") {
        g_exit = true;
        return EFI_SUCCESS;
    }
    if (cmd == "dh") {
        UINTN n = 0;
        EFI_HANDLE *hs = nullptr;
        if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &n, &hs)))
            return EFI_NOT_FOUND;
        for (UINTN i = 0; i < n; ++i) {
            EFI_GUID **gs = nullptr;
            UINTN count = 0;
            std::string line = std::to_string(i + 1) + ":";
            if (!EFI_ERROR(gBS->ProtocolsPerHandle(hs[i], &gs, &count))) {
                for (UINTN k = 0; k < count; ++k)
                    for (auto &p : g_protNames)
                        if (guidEq(&p.first, gs[k]))
                            line += " " + p.second;
                gBS->FreePool(gs);
            }
            print(line + "\n");
        }
        gBS->FreePool(hs);
        return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
}

EFI_STATUS runWords(const std::vector<std::u16string> &w)
{
    if (w.empty())
        return EFI_SUCCESS;
    std::string cmd = lower(utf16ToUtf8(w[0].c_str()));
    if (cmd.size() > 1 && cmd.back() == ':' && findMap(cmd.substr(0, cmd.size() - 1))) {
        g_cwdVolume = cmd.substr(0, cmd.size() - 1);
        g_cwdPath = u"\\";
        return EFI_SUCCESS;
    }
    for (const Command &c : g_commands) {
        if (lower(utf16ToUtf8(c.name.c_str())) != cmd)
            continue;
        if (!c.handler)
            return builtin(w);
        // the command's image handle carries its arguments
        std::vector<std::u16string> args = w;
        std::vector<CHAR16 *> argv;
        for (auto &a : args)
            argv.push_back(const_cast<CHAR16 *>(a.c_str()));
        argv.push_back(nullptr);
        EFI_SHELL_INTERFACE si = {};
        si.Argv = argv.data();
        si.Argc = (UINTN)args.size();
        EFI_HANDLE h = nullptr;
        EFI_STATUS s = gBS->InstallProtocolInterface(&h, &kInterfaceGuid, EFI_NATIVE_INTERFACE, &si);
        if (EFI_ERROR(s))
            return s;
        si.ImageHandle = h;
        g_break = false;
        s = c.handler(h, gST);
        gBS->UninstallProtocolInterface(h, &kInterfaceGuid, &si);
        return s;
    }
    print("'" + utf16ToUtf8(w[0].c_str()) + "' is not recognized as an internal or external command\n");
    return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI envExecute(EFI_HANDLE, CHAR16 *line, BOOLEAN)
{
    if (!line)
        return EFI_INVALID_PARAMETER;
    return runWords(splitLine(line));
}

EFI_STATUS EFIAPI envAddCmd(SHELLENV_INTERNAL_COMMAND handler, CHAR16 *name, SHELLCMD_GET_LINE_HELP help)
{
    if (!handler || !name || !name[0])
        return EFI_INVALID_PARAMETER;
    std::string n = lower(utf16ToUtf8(name));
    for (const Command &c : g_commands)
        if (lower(utf16ToUtf8(c.name.c_str())) == n)
            return EFI_ALREADY_STARTED;
    Command c;
    c.name = name;
    c.handler = handler;
    c.help = help;
    g_commands.push_back(c);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI envAddProt(EFI_GUID *guid, VOID *, VOID *, CHAR16 *id)
{
    if (!guid || !id)
        return EFI_INVALID_PARAMETER;
    g_protNames.push_back({*guid, utf16ToUtf8(id)});
    return EFI_SUCCESS;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI envNameToPath(CHAR16 *name)
{
    const Mapping *m = name ? findMap(utf16ToUtf8(name)) : nullptr;
    return m ? reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(m->path.data())) : nullptr;
}

CHAR16 *poolString(const std::u16string &s)
{
    VOID *p = nullptr;
    if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, (s.size() + 1) * 2, &p)))
        return nullptr;
    memcpy(p, s.c_str(), (s.size() + 1) * 2);
    return static_cast<CHAR16 *>(p);
}

EFI_FILE_PROTOCOL *openVolumeRoot(const std::string &volume)
{
    const Mapping *m = findMap(volume);
    if (!m)
        return nullptr;
    EFI_DEVICE_PATH_PROTOCOL *dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(m->path.data()));
    EFI_HANDLE h = nullptr;
    if (EFI_ERROR(gBS->LocateDevicePath(&kSfsGuid, &dp, &h)))
        return nullptr;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
    EFI_FILE_PROTOCOL *root = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(h, &kSfsGuid, (VOID **)&fs)) || EFI_ERROR(fs->OpenVolume(fs, &root)))
        return nullptr;
    return root;
}

EFI_FILE_INFO *infoOf(EFI_FILE_PROTOCOL *f)
{
    UINTN size = 0;
    if (f->GetInfo(f, &kFileInfoGuid, &size, nullptr) != EFI_BUFFER_TOO_SMALL)
        return nullptr;
    VOID *p = nullptr;
    if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, size, &p)))
        return nullptr;
    if (EFI_ERROR(f->GetInfo(f, &kFileInfoGuid, &size, p))) {
        gBS->FreePool(p);
        return nullptr;
    }
    return static_cast<EFI_FILE_INFO *>(p);
}

EFI_STATUS EFIAPI envFileMetaArg(CHAR16 *arg, SHELL_FILE_ARG **out, UINTN *count)
{
    if (!arg || !out || !count)
        return EFI_INVALID_PARAMETER;
    *out = nullptr;
    *count = 0;
    std::u16string a = arg;
    std::string volume = g_cwdVolume;
    std::u16string path;
    size_t colon = a.find(u':');
    if (colon != std::u16string::npos) {
        volume = lower(utf16ToUtf8(a.substr(0, colon).c_str()));
        path = a.substr(colon + 1);
    } else {
        path = a[0] == u'\\' ? a : g_cwdPath + (g_cwdPath.back() == u'\\' ? u"" : u"\\") + a;
    }
    if (path.empty() || path[0] != u'\\')
        path = u"\\" + path;
    size_t slash = path.find_last_of(u'\\');
    std::u16string dir = path.substr(0, slash + 1), name = path.substr(slash + 1);
    if (name.empty())
        return EFI_INVALID_PARAMETER;
    EFI_FILE_PROTOCOL *root = openVolumeRoot(volume), *parent = nullptr;
    if (!root)
        return EFI_NOT_FOUND;
    EFI_STATUS s =
        dir == u"\\"
            ? root->Open(root, &parent, const_cast<CHAR16 *>(u"."), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0)
            : root->Open(root, &parent, const_cast<CHAR16 *>(dir.c_str()), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    root->Close(root);
    if (EFI_ERROR(s))
        return s;
    std::vector<std::u16string> names;
    bool wild = name.find_first_of(u"*?[") != std::u16string::npos;
    if (wild) {
        UINT64 buf[1112 / 8];
        for (;;) {
            UINTN n = sizeof buf;
            EFI_FILE_INFO *e = reinterpret_cast<EFI_FILE_INFO *>(buf);
            if (EFI_ERROR(parent->Read(parent, &n, e)) || n == 0)
                break;
            if (collation()->MetaiMatch(collation(), e->FileName, const_cast<CHAR16 *>(name.c_str())) &&
                std::u16string(e->FileName) != u"." && std::u16string(e->FileName) != u"..")
                names.push_back(e->FileName);
        }
    } else {
        names.push_back(name);
    }
    VOID *mem = nullptr;
    if (names.empty()) {
        parent->Close(parent);
        return EFI_SUCCESS;
    }
    if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, names.size() * sizeof(SHELL_FILE_ARG), &mem))) {
        parent->Close(parent);
        return EFI_OUT_OF_RESOURCES;
    }
    SHELL_FILE_ARG *args = static_cast<SHELL_FILE_ARG *>(mem);
    memset(args, 0, names.size() * sizeof *args);
    for (size_t i = 0; i < names.size(); ++i) {
        SHELL_FILE_ARG &f = args[i];
        if (i == 0)
            f.Parent = parent;
        else
            parent->Open(parent, &f.Parent, const_cast<CHAR16 *>(u"."), EFI_FILE_MODE_READ, 0);
        f.FullName = poolString(utf8ToUtf16(volume + ":") + dir + names[i]);
        f.FileName = poolString(names[i]);
        f.OpenMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
        f.Status = parent->Open(parent, &f.Handle, const_cast<CHAR16 *>(names[i].c_str()), f.OpenMode, 0);
        if (f.Status == EFI_ACCESS_DENIED || f.Status == EFI_WRITE_PROTECTED) {
            f.OpenMode = EFI_FILE_MODE_READ;
            f.Status = parent->Open(parent, &f.Handle, const_cast<CHAR16 *>(names[i].c_str()), f.OpenMode, 0);
        }
        if (EFI_ERROR(f.Status))
            f.Handle = nullptr;
        else
            f.Info = infoOf(f.Handle);
    }
    *out = args;
    *count = (UINTN)names.size();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI envFreeFileArgs(SHELL_FILE_ARG *args, UINTN count)
{
    for (UINTN i = 0; args && i < count; ++i) {
        if (args[i].Handle)
            args[i].Handle->Close(args[i].Handle);
        if (args[i].Parent)
            args[i].Parent->Close(args[i].Parent);
        for (VOID *p : {(VOID *)args[i].FullName, (VOID *)args[i].FileName, (VOID *)args[i].Info})
            if (p)
                gBS->FreePool(p);
    }
    if (args)
        gBS->FreePool(args);
    return EFI_SUCCESS;
}

BOOLEAN EFIAPI envBreak() { return g_break ? TRUE : FALSE; }

EFI_SHELL_ENVIRONMENT g_env = {envExecute,     envAddCmd,       envAddProt, envNameToPath,
                               envFileMetaArg, envFreeFileArgs, envBreak};

void addBuiltin(const char16_t *name, const char *help)
{
    Command c;
    c.name = name;
    c.builtinHelp = help;
    g_commands.push_back(c);
}

} // namespace

void shellReset()
{
    g_commands.clear();
    g_protNames.clear();
    g_map.clear();
    g_cwdVolume = "fs0";
    g_cwdPath = u"\\";
    g_break = g_started = g_exit = false;
}

} // namespace uefisim

using namespace uefisim;

EFI_STATUS UefiSimShellStart()
{
    if (!gBS)
        return EFI_NOT_READY;
    if (g_started)
        return EFI_ALREADY_STARTED;
    addBuiltin(u"help", "displays the commands and their summaries");
    addBuiltin(u"map", "displays or (-r) rebuilds the device names");
    addBuiltin(u"dh", "displays the handles and their named protocols");
    addBuiltin(u"echo", "prints its arguments");
    addBuiltin(u"exit", "leaves the shell");
    EFI_HANDLE h = nullptr;
    EFI_STATUS s = gBS->InstallProtocolInterface(&h, &kEnvGuid, EFI_NATIVE_INTERFACE, &g_env);
    if (EFI_ERROR(s))
        return s;
    g_started = true;
    buildMap();
    UINTN n = 0;
    EFI_HANDLE *hs = nullptr;
    if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &kExtensionGuid, nullptr, &n, &hs))) {
        for (UINTN i = 0; i < n; ++i) {
            SHELL_EXTENSION_PROTOCOL *x = nullptr;
            if (!EFI_ERROR(gBS->HandleProtocol(hs[i], &kExtensionGuid, (VOID **)&x)) && x && x->Register)
                reinterpret_cast<SHELL_EXTENSION_REGISTER>((uintptr_t)x->Register)(hs[i], &g_env);
        }
        gBS->FreePool(hs);
    }
    return EFI_SUCCESS;
}

EFI_STATUS UefiSimShellLine(const std::string &line)
{
    if (!g_started)
        return EFI_NOT_STARTED;
    std::u16string w = utf8ToUtf16(line);
    return envExecute(nullptr, const_cast<CHAR16 *>(w.c_str()), FALSE);
}

EFI_STATUS UefiSimShellRun(FILE *in, bool prompt)
{
    EFI_STATUS last = EFI_SUCCESS;
    char buf[4096];
    g_exit = false;
    while (!g_exit) {
        if (prompt) {
            print("Shell> ");
        }
        if (!fgets(buf, sizeof buf, in))
            break;
        std::string line = buf;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (!prompt)
            print("Shell> " + line + "\n");
        last = UefiSimShellLine(line);
        if (UefiSimHalted())
            break;
    }
    return last;
}

std::vector<std::pair<std::string, std::string>> UefiSimShellCommands()
{
    std::vector<std::pair<std::string, std::string>> v;
    for (const Command &c : g_commands)
        v.push_back({utf16ToUtf8(c.name.c_str()), helpOf(c)});
    return v;
}

void UefiSimShellBreak(bool On) { g_break = On; }
