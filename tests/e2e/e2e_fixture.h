// Each end-to-end test gets a folder and a database of its own, and a device:
// the in-process driver, or attrdriverd on a socket in that folder, made by
// the daemon itself or passed to it by socket activation.
#pragma once

#include "e2e_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace e2e {

enum class Device { Builtin, Daemon, ActivatedDaemon };

struct Outcome {
    int status = -1;  // the exit status, or -1 when the program did not exit normally
    std::string out;
};

// Runs a program with the test's environment and gathers its output.
Outcome RunProgram(const std::vector<std::string>& args);

class EndToEnd : public ::testing::TestWithParam<Device> {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // The peer program with these arguments.
    Outcome Peer(std::vector<std::string> args);
    // Ends the driver process and starts a new one (nothing to do in process).
    void RestartDevice();

    std::string dir_;

private:
    void StartDaemon();
    void StopDaemon();

    pid_t daemon_ = -1;
};

std::string DeviceName(const ::testing::TestParamInfo<Device>& info);

}  // namespace e2e
