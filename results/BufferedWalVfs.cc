// Gathering the write-ahead log's frame writes per commit.
#include "results/BufferedWalVfs.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Wraps SQLite's default VFS so that consecutive appends to a write-ahead log collect in memory
// and reach the file in larger writes. bufferedOpen puts a BufferedFile in front of the default
// VFS's file object and notes whether the file is a log. For a log, bufferedWrite either adds to
// the gathered bytes or flushes them and writes directly, and calls that depend on the file's
// content flush first. The offsets start and appendAt tie the gathered bytes to their place in the
// file. BufferedWalVfs::name() registers the VFS, so callers get the name only once it can be
// opened.
constexpr const char* VFS_NAME = "kelvane-buffered-wal";
constexpr int WAL_HEADER_SIZE = 32;
constexpr int FRAME_HEADER_SIZE = 24;
// Bytes 4..7 of a frame header: the database size after a commit, zero for other frames.
constexpr int COMMIT_SIZE_OFFSET = 4;
// From this many gathered bytes the next frame starts a new write: the default VFS writes at
// most 128 KiB in one call, and a frame adds up to 64 KiB and its header.
constexpr size_t MAX_GATHERED = 32u << 10;
// Below every real file offset, so no write can match it in gathers().
constexpr sqlite3_int64 UNKNOWN = -1;

sqlite3_vfs* defaultVfs = nullptr;
// SQLite keeps the pointer passed at registration, so this object has to live as long as the
// process.
sqlite3_vfs bufferedVfs;

// SQLite supplies this as raw memory and passes it round as an sqlite3_file*, so base must stay
// the first member for the cast in of(). No constructor or destructor runs: bufferedOpen sets each
// field and bufferedClose frees the vector.
struct BufferedFile {
    sqlite3_file base;
    // Points just behind this struct in the same allocation, so it is closed but not freed.
    sqlite3_file* real;
    bool wal;
    std::vector<char>* gathered;
    sqlite3_int64 start;      // file offset of gathered[0]
    sqlite3_int64 appendAt;   // where the next frame after the last written one goes
    bool commitFramePending;  // the last gathered write was a commit frame's header
};

BufferedFile* of(sqlite3_file* file) {
    return reinterpret_cast<BufferedFile*>(file);
}

// Leaves the buffer empty whether or not the write succeeds. After a success appendAt is the
// offset right behind the written bytes: a 32-byte log header and eight frames of 4120 bytes,
// written from 0, give 32992. After a failure it is UNKNOWN, so later frames go through singly
// until a log header starts gathering again.
int flush(BufferedFile* f) {
    if (!f->wal || f->gathered->empty()) return SQLITE_OK;
    int rc = f->real->pMethods->xWrite(f->real, f->gathered->data(),
                                       static_cast<int>(f->gathered->size()), f->start);
    f->appendAt =
        rc == SQLITE_OK ? f->start + static_cast<sqlite3_int64>(f->gathered->size()) : UNKNOWN;
    f->gathered->clear();
    f->commitFramePending = false;
    return rc;
}

// The four bytes are only compared with zero, so their byte order does not matter, and memcpy
// reads them at any alignment.
bool isCommitHeader(const void* data) {
    uint32_t size = 0;
    std::memcpy(&size, static_cast<const char*>(data) + COMMIT_SIZE_OFFSET, sizeof size);
    return size != 0;
}

// A write continues the gathered frames, or starts them with the log's header or with the
// frame after the last written one; anything else (a frame rewritten in place) goes through.
bool gathers(const BufferedFile* f, int amount, sqlite3_int64 offset) {
    // The amount is not checked here, because a frame's page follows its header and has another
    // size.
    if (!f->gathered->empty())
        return offset == f->start + static_cast<sqlite3_int64>(f->gathered->size());
    // The one way to start while appendAt is UNKNOWN, as it is after opening: an existing log is
    // written through until SQLite starts it again from offset 0.
    if (offset == 0 && amount == WAL_HEADER_SIZE) return true;
    return amount == FRAME_HEADER_SIZE && offset == f->appendAt;
}

int bufferedWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    BufferedFile* f = of(file);
    if (!f->wal) return f->real->pMethods->xWrite(f->real, data, amount, offset);
    // Tested only when a frame header arrives, so a frame's page stays in one write with its
    // header. With 4096-byte pages a frame is 4120 bytes: seven frames hold 28840 bytes and an
    // eighth is added, eight hold 32960, so the ninth header flushes first. That flush moves
    // appendAt to this header's offset, and the header starts the next batch.
    if (amount == FRAME_HEADER_SIZE && f->gathered->size() >= MAX_GATHERED) {
        int rc = flush(f);
        if (rc != SQLITE_OK) return rc;
    }
    // The gathered bytes go out before this write, so the file receives the writes in the order
    // SQLite issued them.
    if (!gathers(f, amount, offset)) {
        int rc = flush(f);
        if (rc != SQLITE_OK) return rc;
        // Has to follow the flush, which may just have set appendAt.
        f->appendAt = UNKNOWN;
        return f->real->pMethods->xWrite(f->real, data, amount, offset);
    }
    if (f->gathered->empty()) f->start = offset;
    const char* bytes = static_cast<const char*>(data);
    f->gathered->insert(f->gathered->end(), bytes, bytes + amount);
    // The flag comes from the previous call, so the bytes just added are the commit frame's page,
    // and the flush result becomes the result of this write.
    if (f->commitFramePending) return flush(f);
    // The size is tested first: bytes 4..7 of a page can be nonzero without marking a commit.
    f->commitFramePending = amount == FRAME_HEADER_SIZE && isCommitHeader(data);
    return SQLITE_OK;
}

int bufferedClose(sqlite3_file* file) {
    BufferedFile* f = of(file);
    // A failed flush does not stop the close, since the default file and the vector must be
    // released either way. The flush error takes precedence over one from closing.
    int rc = flush(f);
    int closed = f->real->pMethods->xClose(f->real);
    delete f->gathered;
    return rc != SQLITE_OK ? rc : closed;
}

int bufferedRead(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset) {
    BufferedFile* f = of(file);
    // SQLite can read a frame back from the log before its transaction commits, and the default
    // file does not have the gathered ones yet.
    int rc = flush(f);
    return rc != SQLITE_OK ? rc : f->real->pMethods->xRead(f->real, into, amount, offset);
}

int bufferedTruncate(sqlite3_file* file, sqlite3_int64 size) {
    BufferedFile* f = of(file);
    int rc = flush(f);
    // Set after the flush, which could otherwise leave an offset beyond the new end of the file.
    f->appendAt = UNKNOWN;
    return rc != SQLITE_OK ? rc : f->real->pMethods->xTruncate(f->real, size);
}

int bufferedSync(sqlite3_file* file, int flags) {
    BufferedFile* f = of(file);
    // Without this the sync would not cover the gathered bytes.
    int rc = flush(f);
    return rc != SQLITE_OK ? rc : f->real->pMethods->xSync(f->real, flags);
}

int bufferedFileSize(sqlite3_file* file, sqlite3_int64* size) {
    BufferedFile* f = of(file);
    // The size must count bytes that SQLite believes are already written.
    int rc = flush(f);
    return rc != SQLITE_OK ? rc : f->real->pMethods->xFileSize(f->real, size);
}

// The rest goes to the default VFS's file as it is.
int passLock(sqlite3_file* file, int level) {
    return of(file)->real->pMethods->xLock(of(file)->real, level);
}
int passUnlock(sqlite3_file* file, int level) {
    return of(file)->real->pMethods->xUnlock(of(file)->real, level);
}
int passCheckReservedLock(sqlite3_file* file, int* out) {
    return of(file)->real->pMethods->xCheckReservedLock(of(file)->real, out);
}
int passFileControl(sqlite3_file* file, int op, void* arg) {
    return of(file)->real->pMethods->xFileControl(of(file)->real, op, arg);
}
int passSectorSize(sqlite3_file* file) {
    return of(file)->real->pMethods->xSectorSize(of(file)->real);
}
int passDeviceCharacteristics(sqlite3_file* file) {
    return of(file)->real->pMethods->xDeviceCharacteristics(of(file)->real);
}
int passShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return of(file)->real->pMethods->xShmMap(of(file)->real, region, size, extend, out);
}
int passShmLock(sqlite3_file* file, int offset, int n, int flags) {
    return of(file)->real->pMethods->xShmLock(of(file)->real, offset, n, flags);
}
void passShmBarrier(sqlite3_file* file) {
    of(file)->real->pMethods->xShmBarrier(of(file)->real);
}
int passShmUnmap(sqlite3_file* file, int deleteFlag) {
    return of(file)->real->pMethods->xShmUnmap(of(file)->real, deleteFlag);
}
int passFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    BufferedFile* f = of(file);
    // A mapped page is read without passing through bufferedRead, so the file must be up to date
    // before it is handed out.
    int rc = flush(f);
    return rc != SQLITE_OK ? rc : f->real->pMethods->xFetch(f->real, offset, amount, out);
}
int passUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return of(file)->real->pMethods->xUnfetch(of(file)->real, offset, page);
}

// Filled by position, so the order must be that of sqlite3_io_methods. Version 3 tells SQLite that
// the shared memory and the fetch methods are present.
const sqlite3_io_methods bufferedMethods = {
    3,
    bufferedClose,
    bufferedRead,
    bufferedWrite,
    bufferedTruncate,
    bufferedSync,
    bufferedFileSize,
    passLock,
    passUnlock,
    passCheckReservedLock,
    passFileControl,
    passSectorSize,
    passDeviceCharacteristics,
    passShmMap,
    passShmLock,
    passShmBarrier,
    passShmUnmap,
    passFetch,
    passUnfetch,
};

int bufferedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                 int* outFlags) {
    BufferedFile* f = of(file);
    // SQLite calls xClose after a failed open when this is set, so it stays null until every other
    // field is ready.
    f->base.pMethods = nullptr;
    // registerVfs reserves the room for this object in szOsFile.
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    int rc = defaultVfs->xOpen(defaultVfs, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK || !f->real->pMethods) return rc;
    // Only what the default file offers is offered (its version's methods, no more).
    if (f->real->pMethods->iVersion < bufferedMethods.iVersion) {
        f->real->pMethods->xClose(f->real);
        return SQLITE_CANTOPEN;
    }
    f->wal = (flags & SQLITE_OPEN_WAL) != 0;
    // Exceptions must not pass through SQLite's C code, so a failed allocation becomes
    // SQLITE_NOMEM.
    f->gathered = new (std::nothrow) std::vector<char>();
    if (!f->gathered) {
        f->real->pMethods->xClose(f->real);
        return SQLITE_NOMEM;
    }
    f->start = 0;
    f->appendAt = UNKNOWN;
    f->commitFramePending = false;
    f->base.pMethods = &bufferedMethods;
    return SQLITE_OK;
}

// Everything but opening files is the default VFS's.
int passDelete(sqlite3_vfs*, const char* name, int syncDir) {
    return defaultVfs->xDelete(defaultVfs, name, syncDir);
}
int passAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return defaultVfs->xAccess(defaultVfs, name, flags, out);
}
int passFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return defaultVfs->xFullPathname(defaultVfs, name, size, out);
}
void* passDlOpen(sqlite3_vfs*, const char* name) {
    return defaultVfs->xDlOpen(defaultVfs, name);
}
void passDlError(sqlite3_vfs*, int size, char* out) {
    defaultVfs->xDlError(defaultVfs, size, out);
}
// A function that returns a function pointer, the form SQLite declares for xDlSym.
void (*passDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return defaultVfs->xDlSym(defaultVfs, handle, symbol);
}
void passDlClose(sqlite3_vfs*, void* handle) {
    defaultVfs->xDlClose(defaultVfs, handle);
}
int passRandomness(sqlite3_vfs*, int size, char* out) {
    return defaultVfs->xRandomness(defaultVfs, size, out);
}
int passSleep(sqlite3_vfs*, int micros) {
    return defaultVfs->xSleep(defaultVfs, micros);
}
int passCurrentTime(sqlite3_vfs*, double* out) {
    return defaultVfs->xCurrentTime(defaultVfs, out);
}
int passGetLastError(sqlite3_vfs*, int size, char* out) {
    return defaultVfs->xGetLastError(defaultVfs, size, out);
}
int passCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return defaultVfs->xCurrentTimeInt64(defaultVfs, out);
}

void registerVfs() {
    // A null name asks for the current default; the pointer must be set before SQLite can call any
    // of the functions that use it.
    defaultVfs = sqlite3_vfs_find(nullptr);
    bufferedVfs = sqlite3_vfs{};
    // Version 2 is the one that adds xCurrentTimeInt64.
    bufferedVfs.iVersion = 2;
    // SQLite allocates this many bytes per file: the wrapper and, behind it, the default VFS's own
    // object.
    bufferedVfs.szOsFile = static_cast<int>(sizeof(BufferedFile)) + defaultVfs->szOsFile;
    bufferedVfs.mxPathname = defaultVfs->mxPathname;
    bufferedVfs.zName = VFS_NAME;
    bufferedVfs.xOpen = bufferedOpen;
    bufferedVfs.xDelete = passDelete;
    bufferedVfs.xAccess = passAccess;
    bufferedVfs.xFullPathname = passFullPathname;
    bufferedVfs.xDlOpen = passDlOpen;
    bufferedVfs.xDlError = passDlError;
    bufferedVfs.xDlSym = passDlSym;
    bufferedVfs.xDlClose = passDlClose;
    bufferedVfs.xRandomness = passRandomness;
    bufferedVfs.xSleep = passSleep;
    bufferedVfs.xCurrentTime = passCurrentTime;
    bufferedVfs.xGetLastError = passGetLastError;
    bufferedVfs.xCurrentTimeInt64 = passCurrentTimeInt64;
    // The 0 keeps the default VFS as it is, so a connection has to ask for this one by name.
    sqlite3_vfs_register(&bufferedVfs, 0);
}

}  // namespace

const char* BufferedWalVfs::name() {
    static std::once_flag registered;
    // Threads that arrive during the first call wait here until the registration is complete.
    std::call_once(registered, registerVfs);
    return VFS_NAME;
}
