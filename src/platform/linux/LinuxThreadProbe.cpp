#include "platform/linux/LinuxThreadProbe.h"

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kMaxFrames = 64;
// The handler's own frame and the kernel's return trampoline come first, where the interrupted instruction
// cannot be found among the frames (a sanitizer's backtrace interceptor adds one more frame in front).
constexpr int kSignalFrames = 2;
constexpr int kMaxNamedFrames = 40;
constexpr qsizetype kMaxNameLength = 200;
// A thread that does not answer in this time is stuck where no signal reaches it (in the kernel's disk
// wait): the sample says so rather than wait on.
constexpr Duration kAnswerLimit = 200ms;
constexpr int kSampleSignal = SIGPROF;

std::optional<QByteArray> readSmallFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[512];
    const ssize_t length = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (length <= 0)
        return std::nullopt;
    return QByteArray(buffer, length);
}

} // namespace

// What the handler fills in for one request. The handler may only touch this and call backtrace().
struct LinuxThreadProbe::Slot {
    void* frames[kMaxFrames] = {};
    std::atomic<uintptr_t> interrupted{0}; // the instruction the signal came in at
    std::atomic<int> depth{0};
    std::atomic<unsigned> asked{0};
    std::atomic<unsigned> answered{0};
};

namespace {

// A signal handler reaches its request through the process: the one probe that exists sets it.
std::atomic<LinuxThreadProbe::Slot*> g_sampleSlot{nullptr};

uintptr_t interruptedInstruction(const void* context)
{
    const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    return static_cast<uintptr_t>(machine->gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(machine->pc);
#else
    Q_UNUSED(machine);
    return 0;
#endif
}

void noteCallChain(int, siginfo_t*, void* context)
{
    const int savedErrno = errno;
    if (auto* slot = g_sampleSlot.load(std::memory_order_acquire)) {
        const unsigned asked = slot->asked.load(std::memory_order_acquire);
        slot->interrupted.store(context ? interruptedInstruction(context) : 0, std::memory_order_relaxed);
        slot->depth.store(backtrace(slot->frames, kMaxFrames), std::memory_order_relaxed);
        slot->answered.store(asked, std::memory_order_release);
    }
    errno = savedErrno;
}

// The functions of one program or library by address, from its symbol table (.symtab, or the exported
// .dynsym of a stripped library). The file stays mapped while the names are in use.
class FunctionTable {
public:
    explicit FunctionTable(const QByteArray& path)
    {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_size > static_cast<off_t>(sizeof(Elf64_Ehdr))) {
            void* mapped = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                m_base = static_cast<const char*>(mapped);
                m_size = static_cast<size_t>(info.st_size);
            }
        }
        ::close(fd);
        if (m_base)
            read();
    }
    ~FunctionTable()
    {
        if (m_base)
            ::munmap(const_cast<char*>(m_base), m_size);
    }
    FunctionTable(const FunctionTable&) = delete;
    FunctionTable& operator=(const FunctionTable&) = delete;

    // The mangled name of the function holding `address` (relative to the file's own addresses), or null.
    const char* nameAt(uintptr_t address) const
    {
        auto after = std::upper_bound(m_functions.begin(), m_functions.end(), address,
                                      [](uintptr_t a, const Function& f) { return a < f.start; });
        if (after == m_functions.begin())
            return nullptr;
        const Function& function = *(after - 1);
        return address < function.end ? function.name : nullptr;
    }

private:
    struct Function {
        uintptr_t start;
        uintptr_t end;
        const char* name;
    };

    bool inFile(size_t offset, size_t length) const { return offset <= m_size && length <= m_size - offset; }

    void read()
    {
        const auto* header = reinterpret_cast<const Elf64_Ehdr*>(m_base);
        if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64 ||
            header->e_shentsize != sizeof(Elf64_Shdr) ||
            !inFile(header->e_shoff, size_t(header->e_shnum) * sizeof(Elf64_Shdr)))
            return;
        const auto* sections = reinterpret_cast<const Elf64_Shdr*>(m_base + header->e_shoff);
        const Elf64_Shdr* table = nullptr;
        for (int i = 0; i < header->e_shnum; ++i) {
            if (sections[i].sh_type == SHT_SYMTAB || (sections[i].sh_type == SHT_DYNSYM && !table))
                table = &sections[i];
        }
        if (!table || table->sh_link >= header->e_shnum || table->sh_entsize != sizeof(Elf64_Sym))
            return;
        const Elf64_Shdr& strings = sections[table->sh_link];
        if (!inFile(table->sh_offset, table->sh_size) || !inFile(strings.sh_offset, strings.sh_size))
            return;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(m_base + table->sh_offset);
        const size_t count = table->sh_size / sizeof(Elf64_Sym);
        for (size_t i = 0; i < count; ++i) {
            const Elf64_Sym& symbol = symbols[i];
            if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 ||
                symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.sh_size)
                continue;
            m_functions.push_back({symbol.st_value, symbol.st_value + std::max<uint64_t>(symbol.st_size, 1),
                                   m_base + strings.sh_offset + symbol.st_name});
        }
        std::sort(m_functions.begin(), m_functions.end(),
                  [](const Function& a, const Function& b) { return a.start < b.start; });
    }

    const char* m_base = nullptr;
    size_t m_size = 0;
    std::vector<Function> m_functions;
};

} // namespace

// Names addresses; the tables are read the first time a frame of their file is named.
class LinuxThreadProbe::Symbols {
public:
    QByteArray name(void* address, bool isReturnAddress)
    {
        // A return address is the instruction after the call, which may already be the next function's.
        const auto where = reinterpret_cast<uintptr_t>(address) - (isReturnAddress ? 1 : 0);
        Dl_info info{};
        link_map* module = nullptr;
        if (!dladdr1(reinterpret_cast<void*>(where), &info, reinterpret_cast<void**>(&module),
                     RTLD_DL_LINKMAP) ||
            !module)
            return "0x" + QByteArray::number(quint64(where), 16);
        // The program itself has no name in the loader's list.
        const QByteArray path =
            module->l_name && *module->l_name ? QByteArray(module->l_name) : QByteArray("/proc/self/exe");
        auto& table = m_tables[path];
        if (!table)
            table = std::make_unique<FunctionTable>(path);
        const char* mangled = table->nameAt(where - module->l_addr);
        if (!mangled)
            mangled = info.dli_sname;
        if (!mangled) {
            const QByteArray file = path == "/proc/self/exe"
                                        ? QByteArray("quorbell")
                                        : QFileInfo(QString::fromLocal8Bit(path)).fileName().toLocal8Bit();
            return file + "+0x" + QByteArray::number(quint64(where - module->l_addr), 16);
        }
        QByteArray readable = StallWatchdog::readableTypeName(mangled);
        if (readable.size() > kMaxNameLength)
            readable = readable.left(kMaxNameLength - 3) + "...";
        return readable;
    }

private:
    std::map<QByteArray, std::unique_ptr<FunctionTable>> m_tables;
};

LinuxThreadProbe::LinuxThreadProbe()
    : m_threadId(static_cast<pid_t>(::gettid())), m_thread(pthread_self()), m_slot(std::make_unique<Slot>()),
      m_symbols(std::make_unique<Symbols>())
{
    // The first backtrace() loads the unwinder, which a signal handler must not be the one to do.
    void* warm[2];
    backtrace(warm, 2);
    LinuxThreadProbe::Slot* none = nullptr;
    if (!g_sampleSlot.compare_exchange_strong(none, m_slot.get()))
        return; // another probe owns the signal
    struct sigaction action {};
    action.sa_sigaction = noteCallChain;
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    m_installed = ::sigaction(kSampleSignal, &action, nullptr) == 0;
    if (!m_installed)
        g_sampleSlot.store(nullptr);
}

LinuxThreadProbe::~LinuxThreadProbe()
{
    if (!m_installed)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(kSampleSignal, &ignore, nullptr);
    g_sampleSlot.store(nullptr, std::memory_order_release);
}

std::optional<ThreadProbe::CpuTimes> LinuxThreadProbe::cpuTimes()
{
    const QByteArray task = "/proc/self/task/" + QByteArray::number(m_threadId);
    // "run wait slices": nanoseconds on a processor and waiting for one.
    const std::optional<QByteArray> schedstat = readSmallFile(task + "/schedstat");
    const std::optional<QByteArray> stat = readSmallFile(task + "/stat");
    if (!schedstat || !stat)
        return std::nullopt;
    const QByteArrayList fields = schedstat->trimmed().split(' ');
    // The state follows the command name, which is in brackets and may hold anything.
    const qsizetype close = stat->lastIndexOf(')');
    if (fields.size() < 2 || close < 0 || close + 2 >= stat->size())
        return std::nullopt;
    CpuTimes times;
    times.ran = std::chrono::nanoseconds(fields[0].toLongLong());
    times.waited = std::chrono::nanoseconds(fields[1].toLongLong());
    times.state = stat->at(close + 2);
    return times;
}

QByteArrayList LinuxThreadProbe::stack()
{
    if (!m_installed)
        return {};
    const unsigned asked = m_slot->asked.load() + 1;
    m_slot->asked.store(asked, std::memory_order_release);
    if (pthread_kill(m_thread, kSampleSignal) != 0)
        return {};
    const auto limit = std::chrono::steady_clock::now() + kAnswerLimit;
    while (m_slot->answered.load(std::memory_order_acquire) != asked) {
        if (std::chrono::steady_clock::now() >= limit)
            return {"(no answer within 200 ms: the thread did not run)"};
        const timespec pause{0, 50'000};
        ::nanosleep(&pause, nullptr);
    }
    const int depth = m_slot->depth.load(std::memory_order_relaxed);
    // The unwinder gives the interrupted frame's instruction exactly; the frames in front of it are the
    // handler's, however many the build puts there.
    void* const interrupted = reinterpret_cast<void*>(m_slot->interrupted.load(std::memory_order_relaxed));
    void** const end = m_slot->frames + depth;
    void** const found = interrupted ? std::find(m_slot->frames, end, interrupted) : end;
    const int first = found != end ? static_cast<int>(found - m_slot->frames) : kSignalFrames;
    QByteArrayList names;
    for (int i = first; i < depth && names.size() < kMaxNamedFrames; ++i)
        names.append(m_symbols->name(m_slot->frames[i], i > first));
    return names;
}
