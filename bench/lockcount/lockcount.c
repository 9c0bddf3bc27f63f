/* Lock counter: an LD_PRELOAD library that counts every pthread mutex and
 * rwlock acquisition of a process, per thread and per call site, and writes
 * the counts when the process exits. Run by hand through run.sh, which
 * names the call sites and subtracts a short run from a long one.
 *
 * A call site is the innermost frame in the main program: the return address
 * of the lock call when the program called it directly, else the first
 * program frame of a backtrace (a lock taken inside libstdc++ or libcrypto
 * on the program's behalf). A thread is named by the outermost program frame
 * of its first lock (the function it was started on).
 *
 * Output (LOCKCOUNT_OUT=<prefix> writes <prefix>.<pid>, else standard
 * error), one record a line:
 *   T <thread> <tid> 0x<offset> ...          a thread and its program frames,
 *                                            innermost first
 *   C <thread> <kind> <site> <count>         acquisitions at one call site
 * where offsets are into the program and <site> is "exe 0x<offset>" or
 * "lib <path> <symbol>+0x<offset>" (no program frame was found).
 *
 * Threads: any; the tables are lock-free (atomics only), since this library
 * must not take the locks it counts. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum kind { MUTEX_LOCK, MUTEX_TRYLOCK, MUTEX_TIMEDLOCK, RD_LOCK, WR_LOCK, TRY_RD_LOCK, TRY_WR_LOCK, KINDS };
static const char* const kindNames[KINDS] = {"mutex_lock",    "mutex_trylock",    "mutex_timedlock", "rwlock_rdlock",
                                             "rwlock_wrlock", "rwlock_tryrdlock", "rwlock_trywrlock"};

/* The real functions, found once at load. */
static int (*realMutexLock)(pthread_mutex_t*);
static int (*realMutexTrylock)(pthread_mutex_t*);
static int (*realMutexTimedlock)(pthread_mutex_t*, const struct timespec*);
static int (*realRdlock)(pthread_rwlock_t*);
static int (*realWrlock)(pthread_rwlock_t*);
static int (*realTryrdlock)(pthread_rwlock_t*);
static int (*realTrywrlock)(pthread_rwlock_t*);

/* The program's executable segments (addresses outside belong to libraries). */
#define MAX_RANGES 8
static uintptr_t rangeStart[MAX_RANGES], rangeEnd[MAX_RANGES];
static int ranges;
static uintptr_t programBase;
static int ready;

#define MAX_THREADS 8192
#define MAX_FRAMES 48
struct thread {
    int tid;
    int depth;
    uintptr_t frames[MAX_FRAMES];
};
static struct thread threads[MAX_THREADS];
static atomic_int threadCount;

/* Open addressing; an entry is claimed by a compare-exchange of its state
 * (0 free, 1 being filled, 2 filled) and its count grows atomically. */
#define TABLE_BITS 17
#define TABLE_SIZE (1u << TABLE_BITS)
struct entry {
    atomic_int state;
    int thread;
    int kind;
    uintptr_t site;
    atomic_ulong count;
};
static struct entry table[TABLE_SIZE];
static atomic_int tableFull;

static __thread int insideCounter __attribute__((tls_model("initial-exec")));
static __thread int threadIndex __attribute__((tls_model("initial-exec"))) = -1;

static int inProgram(uintptr_t address)
{
    for (int i = 0; i < ranges; ++i)
        if (address >= rangeStart[i] && address < rangeEnd[i])
            return 1;
    return 0;
}

static int findProgram(struct dl_phdr_info* info, size_t size, void* data)
{
    (void)size;
    (void)data;
    /* The first object listed is the program itself. */
    programBase = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum && ranges < MAX_RANGES; ++i) {
        const ElfW(Phdr)* header = &info->dlpi_phdr[i];
        if (header->p_type == PT_LOAD && (header->p_flags & PF_X)) {
            rangeStart[ranges] = info->dlpi_addr + header->p_vaddr;
            rangeEnd[ranges] = rangeStart[ranges] + header->p_memsz;
            ++ranges;
        }
    }
    return 1;
}

__attribute__((constructor)) static void start(void)
{
    insideCounter = 1;
    realMutexLock = (int (*)(pthread_mutex_t*))dlsym(RTLD_NEXT, "pthread_mutex_lock");
    realMutexTrylock = (int (*)(pthread_mutex_t*))dlsym(RTLD_NEXT, "pthread_mutex_trylock");
    realMutexTimedlock = (int (*)(pthread_mutex_t*, const struct timespec*))dlsym(RTLD_NEXT, "pthread_mutex_timedlock");
    realRdlock = (int (*)(pthread_rwlock_t*))dlsym(RTLD_NEXT, "pthread_rwlock_rdlock");
    realWrlock = (int (*)(pthread_rwlock_t*))dlsym(RTLD_NEXT, "pthread_rwlock_wrlock");
    realTryrdlock = (int (*)(pthread_rwlock_t*))dlsym(RTLD_NEXT, "pthread_rwlock_tryrdlock");
    realTrywrlock = (int (*)(pthread_rwlock_t*))dlsym(RTLD_NEXT, "pthread_rwlock_trywrlock");
    dl_iterate_phdr(findProgram, NULL);
    /* The first backtrace loads the unwinder; done here, not under a lock. */
    void* frames[4];
    backtrace(frames, 4);
    insideCounter = 0;
    ready = 1;
}

/* The calling thread's slot (created on its first counted lock), keeping
 * the program frames of the deepest stack seen. Only the thread writes it. */
static int thisThread(void** frames, int depth)
{
    if (threadIndex < 0) {
        const int index = atomic_fetch_add(&threadCount, 1);
        threadIndex = index < MAX_THREADS ? index : MAX_THREADS - 1;
        threads[threadIndex].tid = (int)syscall(SYS_gettid);
    }
    struct thread* t = &threads[threadIndex];
    int kept = 0;
    uintptr_t program[MAX_FRAMES];
    for (int i = 0; i < depth && kept < MAX_FRAMES; ++i)
        if (inProgram((uintptr_t)frames[i]))
            program[kept++] = (uintptr_t)frames[i];
    if (kept > t->depth) {
        memcpy(t->frames, program, sizeof(uintptr_t) * (size_t)kept);
        t->depth = kept;
    }
    return threadIndex;
}

static void add(int thread, int kind, uintptr_t site)
{
    uint64_t hash = (site * 0x9E3779B97F4A7C15ull) ^ ((uint64_t)thread << 32) ^ (uint64_t)kind;
    hash ^= hash >> 29;
    for (unsigned probe = 0; probe < TABLE_SIZE; ++probe) {
        struct entry* e = &table[(hash + probe) & (TABLE_SIZE - 1)];
        int state = atomic_load(&e->state);
        if (state == 0) {
            int expected = 0;
            if (atomic_compare_exchange_strong(&e->state, &expected, 1)) {
                e->thread = thread;
                e->kind = kind;
                e->site = site;
                atomic_store(&e->state, 2);
                atomic_fetch_add(&e->count, 1);
                return;
            }
            state = expected;
        }
        while (state == 1)
            state = atomic_load(&e->state);
        if (e->thread == thread && e->kind == kind && e->site == site) {
            atomic_fetch_add(&e->count, 1);
            return;
        }
    }
    atomic_store(&tableFull, 1);
}

/* Counts one acquisition made from returnAddress (the lock call's caller). */
static void count(int kind, void* returnAddress)
{
    if (!ready || insideCounter)
        return;
    insideCounter = 1;
    uintptr_t site = (uintptr_t)returnAddress;
    void* frames[64];
    const int depth = backtrace(frames, 64);
    if (!inProgram(site))
        for (int i = 0; i < depth; ++i)
            if (inProgram((uintptr_t)frames[i])) {
                site = (uintptr_t)frames[i];
                break;
            }
    add(thisThread(frames, depth), kind, site);
    insideCounter = 0;
}

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    count(MUTEX_LOCK, __builtin_return_address(0));
    return realMutexLock(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    count(MUTEX_TRYLOCK, __builtin_return_address(0));
    return realMutexTrylock(mutex);
}

int pthread_mutex_timedlock(pthread_mutex_t* mutex, const struct timespec* deadline)
{
    count(MUTEX_TIMEDLOCK, __builtin_return_address(0));
    return realMutexTimedlock(mutex, deadline);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
    count(RD_LOCK, __builtin_return_address(0));
    return realRdlock(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
    count(WR_LOCK, __builtin_return_address(0));
    return realWrlock(lock);
}

int pthread_rwlock_tryrdlock(pthread_rwlock_t* lock)
{
    count(TRY_RD_LOCK, __builtin_return_address(0));
    return realTryrdlock(lock);
}

int pthread_rwlock_trywrlock(pthread_rwlock_t* lock)
{
    count(TRY_WR_LOCK, __builtin_return_address(0));
    return realTrywrlock(lock);
}

static void printAddress(FILE* out, uintptr_t address)
{
    if (inProgram(address)) {
        fprintf(out, "exe 0x%lx", (unsigned long)(address - programBase));
        return;
    }
    Dl_info info;
    if (address != 0 && dladdr((void*)address, &info) && info.dli_fname != NULL) {
        if (info.dli_sname != NULL)
            fprintf(out, "lib %s %s+0x%lx", info.dli_fname, info.dli_sname,
                    (unsigned long)(address - (uintptr_t)info.dli_saddr));
        else
            fprintf(out, "lib %s ?+0x%lx", info.dli_fname, (unsigned long)(address - (uintptr_t)info.dli_fbase));
        return;
    }
    fprintf(out, "lib ? ?+0x%lx", (unsigned long)address);
}

__attribute__((destructor)) static void finish(void)
{
    insideCounter = 1;
    ready = 0;
    const char* prefix = getenv("LOCKCOUNT_OUT");
    FILE* out = stderr;
    if (prefix != NULL && prefix[0] != '\0') {
        char name[4096];
        snprintf(name, sizeof name, "%s.%d", prefix, (int)getpid());
        out = fopen(name, "w");
        if (out == NULL)
            return;
    }
    int known = atomic_load(&threadCount);
    if (known > MAX_THREADS)
        known = MAX_THREADS;
    for (int i = 0; i < known; ++i) {
        fprintf(out, "T %d %d", i, threads[i].tid);
        for (int f = 0; f < threads[i].depth; ++f)
            fprintf(out, " 0x%lx", (unsigned long)(threads[i].frames[f] - programBase));
        fputc('\n', out);
    }
    for (unsigned i = 0; i < TABLE_SIZE; ++i) {
        struct entry* e = &table[i];
        if (atomic_load(&e->state) != 2)
            continue;
        fprintf(out, "C %d %s ", e->thread, kindNames[e->kind]);
        printAddress(out, e->site);
        fprintf(out, " %lu\n", atomic_load(&e->count));
    }
    if (atomic_load(&tableFull))
        fprintf(out, "F table full: some acquisitions were not counted\n");
    if (out != stderr)
        fclose(out);
}
