// The recorder's writer process (kelvane-record-writer, beside the running program): started
// with the database's name, fed the recording through a pipe, waited for at the end. SQLite's
// work then runs beside the simulation instead of between its events.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

class WriterProcess {
  public:
    static constexpr const char* PROGRAM = "kelvane-record-writer";

    // Starts the writer; raises cRuntimeError when it cannot be started.
    explicit WriterProcess(const std::string& databaseFile);
    // Closes the recording without an end (the writer keeps what was committed) and waits for
    // the writer to exit.
    ~WriterProcess();
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;

    // Sends bytes, waiting while the writer is behind (the pipe is bounded); raises
    // cRuntimeError with the writer's own error when it stopped.
    void send(std::string_view bytes);
    // Waits for the writer's "ok" after the run's row and nodes; raises its error otherwise.
    void awaitReady();
    // Ends the recording and waits for the writer to exit; raises its error if it failed.
    void finish();
    // False once the writer has ended or failed.
    bool isRunning() const { return pid_ > 0; }

  private:
    static std::string programPath();
    void spawn(const std::string& program, const std::string& databaseFile, int input, int output);
    std::string readAnswer();
    [[noreturn]] void fail();
    [[noreturn]] void fail(const std::string& answer);
    void closeAndWait();
    std::string exitText() const;

    int input_ = -1;    // the writer's standard input: the recording
    int answers_ = -1;  // its standard output: "ok" or "error TEXT"
    pid_t pid_ = -1;
    int exitStatus_ = 0;
};
