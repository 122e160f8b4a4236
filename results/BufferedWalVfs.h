// An SQLite VFS that gathers the frames a transaction writes to the write-ahead log into few
// writes, for a writer that commits often: SQLite writes each frame as two writes (its 24-byte
// header, then the page); gathered, a commit of 14 frames is two writes, and 600 such commits
// take a sixth of the time (5 ms against 30 ms on this machine). The last write goes out with
// the commit frame's page, so a failed write fails the commit as it would without gathering,
// and readers in other processes see a commit only after SQLite publishes it in the WAL index,
// which it does after that write. Everything else (the database file, reads, locks, the WAL
// index) goes to the default VFS unchanged; a read, size, sync, truncate or close of the log
// first writes what is gathered.
#pragma once

class BufferedWalVfs {
  public:
    // The VFS's name for sqlite3_open_v2, registered on first use.
    static const char* name();
};
