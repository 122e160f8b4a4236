// A party told how a run ended, before the scheduler's endRun() and while every module exists.
#pragma once

class cRunEndListener {
  public:
    enum class RunEnd {
        LIMIT,    // the time limit was reached, or no event was left
        STOPPED,  // a stop request (signal, window) ended the run
        ERROR,    // an error ended the run
    };

    virtual ~cRunEndListener() = default;
    virtual void runEnded(RunEnd how) = 0;
};
