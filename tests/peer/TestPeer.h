// The recording bus peer (velmo-test-peer) driven from a GoogleTest world test:
// start it under a name with a script, read back what it was sent, stop it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef VELMO_TEST_PEER
#error "VELMO_TEST_PEER must name the velmo-test-peer program"
#endif

namespace velmo_test {

struct PeerCall {
    std::string path, interface, method, signature, args;
};

class TestPeer {
public:
    // `user` empty: run as root; else the peer runs as that account (setpriv).
    // A bus policy for the name is installed with velmo-test-peer-policy.
    explicit TestPeer(std::string name, std::string script = "", std::string user = "")
        : name_(std::move(name)), user_(std::move(user))
    {
        dir_ = "/run/velmo-test-peer-" + name_;
        std::string cmd = "rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "' && chmod 0777 '" + dir_ + "'";
        (void)std::system(cmd.c_str());
        setScript(script);
        std::ofstream(journalPath()).close();
        chmod(journalPath().c_str(), 0666);
        std::string policy = std::string(VELMO_TEST_PEER) + "-policy " + name_ + (user_.empty() ? "" : " " + user_);
        (void)std::system(policy.c_str());
    }
    ~TestPeer() { stop(); }
    TestPeer(const TestPeer &) = delete;
    TestPeer &operator=(const TestPeer &) = delete;

    // Replaces the script; the peer reads it anew for every call.
    void setScript(const std::string &script)
    {
        std::ofstream(scriptPath(), std::ios::trunc) << script;
        chmod(scriptPath().c_str(), 0644);
    }

    // Starts the peer and waits until it owns its name; false if it could not.
    bool start(int timeoutMs = 10000)
    {
        stop();
        std::string ready = dir_ + "/ready";
        unlink(ready.c_str());
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<std::string> args;
            if (!user_.empty()) {
                std::string uid = std::to_string(uidOf(user_));
                args = {"setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups"};
            }
            args.insert(args.end(), {VELMO_TEST_PEER, "--name", name_, "--script", scriptPath(), "--journal",
                                     journalPath(), "--ready", ready});
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (access(ready.c_str(), F_OK) == 0)
                return true;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    std::vector<PeerCall> calls() const
    {
        std::vector<PeerCall> out;
        std::ifstream in(journalPath());
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::stringstream ss(line);
            std::string part;
            while (std::getline(ss, part, '\t'))
                f.push_back(part);
            f.resize(5);
            out.push_back({f[0], f[1], f[2], f[3], f[4]});
        }
        return out;
    }

    // The calls of interfaces whose name starts with `prefix` (a GDBus proxy
    // also reads properties and introspects).
    std::vector<PeerCall> callsOf(const std::string &prefix) const
    {
        std::vector<PeerCall> out;
        for (const PeerCall &c : calls()) {
            if (c.interface.rfind(prefix, 0) == 0)
                out.push_back(c);
        }
        return out;
    }

    void clearCalls() const { std::ofstream(journalPath(), std::ios::trunc).close(); }

    std::string scriptPath() const { return dir_ + "/script"; }
    std::string journalPath() const { return dir_ + "/journal"; }

private:
    static unsigned uidOf(const std::string &user)
    {
        std::string cmd = "id -u '" + user + "'";
        FILE *p = popen(cmd.c_str(), "r");
        unsigned uid = 65534;
        if (p) {
            if (fscanf(p, "%u", &uid) != 1)
                uid = 65534;
            pclose(p);
        }
        return uid;
    }

    std::string name_, user_, dir_;
    pid_t pid_ = -1;
};

} // namespace velmo_test
