/*
 * Carries out what an alarm event asks for beyond the log: a desktop notice through the notifier,
 * an external command with the alarm's facts in its environment, and an e-mail handed to sendmail
 * on its standard input. Run writes the log entry and queues a job; a fixed pool of runner threads
 * takes the jobs, each taking the earliest queued job whose definition ID is not already running,
 * so the actions of one definition never overlap and run in queue order, while different
 * definitions go in parallel. RunProgram spawns a program in a process group of its own, may feed
 * its standard input through a socket pair, and Reap waits for it up to one shared deadline before
 * SIGTERM, a grace and SIGKILL. Wait blocks until no job is queued or running; the destructor lets
 * the runners empty the queue before joining them.
 */
#include "AlarmActions.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>

#include "core/Log.h"
#include "core/Tr.h"
#include "model/Alarms.h"

// The process environment, read by RunProgram as the base of the child's environment.
extern char** environ;

namespace quillo {
namespace {

using Clock = std::chrono::steady_clock;

// After SIGTERM, the time a command gets to end before SIGKILL.
constexpr std::chrono::milliseconds kTermGrace{2000};
// Reap polls at this step, so a command that ends is noticed within about 20 ms.
constexpr std::chrono::milliseconds kReapStep{20};

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Header values never carry a line break: a name cannot add headers to the message.
std::string HeaderValue(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

// Puts the separator only between words; an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& words, const char* separator) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += separator;
        out += w;
    }
    return out;
}

// Waits for the child until the deadline; then SIGTERM to its group, a grace, SIGKILL.
TProgramResult Reap(pid_t pid, Clock::time_point deadline) {
    TProgramResult result;
    int status = 0;
    bool stopped = false;
    Clock::time_point killAt{};
    for (;;) {
        // WNOHANG lets the loop check the deadline between sleeps; 0 means the child still runs.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        // Any failure but an interrupted call (for example ECHILD) is reported as NotStarted with
        // that errno.
        if (r < 0 && errno != EINTR) {
            result.kind = TProgramResult::NotStarted;
            result.code = errno;
            return result;
        }
        const auto now = Clock::now();
        if (!stopped && now >= deadline) {
            stopped = true;
            ::kill(-pid, SIGTERM);
            killAt = now + kTermGrace;
        } else if (stopped && now >= killAt) {
            ::kill(-pid, SIGKILL);
            // After SIGKILL the child must end, so a blocking wait is enough; it is retried only
            // when interrupted.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(kReapStep);
    }
    // Once SIGTERM was sent the result is TimedOut, even if the child then exits on its own within
    // the grace.
    if (stopped) {
        result.kind = TProgramResult::TimedOut;
        ::kill(-pid, SIGKILL);  // what the command left behind in its group goes with it
    } else if (WIFEXITED(status)) {
        result.kind = TProgramResult::Exited;
        result.code = WEXITSTATUS(status);
    } else {
        result.kind = TProgramResult::Signalled;
        // A status that is neither an exit nor a signal gives code 0.
        result.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return result;
}

// Writes all of input to the socket before the deadline; false when the reader went away or
// did not take it in time.
bool Feed(int fd, const std::string& input, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < input.size()) {
        // The time left is recomputed on every pass and becomes poll's time-out, so the whole
        // write keeps to the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // MSG_NOSIGNAL turns a closed reader into EPIPE instead of a SIGPIPE to this process;
        // MSG_DONTWAIT keeps a partial write from blocking past the deadline.
        const ssize_t n = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        // A short send only advances the offset; the rest goes on the next pass.
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// True only for a regular file that this process may execute; a directory named sendmail does not
// count.
bool Executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// The date and the time joined by a T, with no time zone.
std::string AlarmTimeText(TDateTime time) {
    return FormatDateTime("yyyy-mm-dd", time) + "T" + FormatDateTime("hh:nn:ss", time);
}

// An empty value is shown as "-" in both the raised and the cleared text.
std::string AlarmEntryText(const TalarmDef& def, const TAlarmFacts& f) {
    const std::string value = f.Value.empty() ? std::string("-") : f.Value;
    const std::string status = AlarmStatusText(f.Status);
    return f.Raised ? trf("Alarm \"%s\" raised: logger %s, channel %s, %s, value %s.", def.Name.c_str(),
                          f.Logger.c_str(), f.Channel.c_str(), status.c_str(), value.c_str())
                    : trf("Alarm \"%s\" cleared: logger %s, channel %s, %s, value %s.", def.Name.c_str(),
                          f.Logger.c_str(), f.Channel.c_str(), status.c_str(), value.c_str());
}

TProgramResult RunProgram(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          std::chrono::milliseconds limit, const std::string* input) {
    TProgramResult result;
    // An empty argument list or program name fails with ENOENT before anything is spawned.
    if (argv.empty() || argv[0].empty()) {
        result.code = ENOENT;
        return result;
    }
    const auto deadline = Clock::now() + limit;

    // The environment: ours, the given variables replacing any of the same name.
    std::map<std::string, std::string> vars;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        // Through the map, a variable given in env replaces the inherited one of the same name,
        // and the list comes out sorted by name.
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) vars[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : vars) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    // envp and argp point into envText and args, which must stay alive until posix_spawnp has
    // returned.
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    int sockets[2] = {-1, -1};
    // Both ends are close-on-exec; the dup2 onto standard input gives the child a plain copy, so
    // the parent's end never reaches the child.
    if (input && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        result.code = errno;
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input)
        posix_spawn_file_actions_adddup2(&actions, sockets[1], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Standard output is discarded; standard error is left as this process has it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so that stopping it stops what it started; signals as a fresh program.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // These signals go back to default handling in the child even where this process ignores or
    // handles them.
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 makes the child the leader of a new group whose ID is its own pid, which Reap's
    // kill(-pid, ...) relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent drops its copy of the child's end, so the child sees end of input after the
    // shutdown below, and a command that quits makes send fail.
    if (input) ::close(sockets[1]);
    if (spawned != 0) {
        if (input) ::close(sockets[0]);
        result.code = spawned;
        return result;
    }
    if (input) {
        // Feed and Reap share one deadline, so time spent writing the input shortens the wait for
        // the child.
        Feed(sockets[0], *input, deadline);
        ::shutdown(sockets[0], SHUT_WR);
        ::close(sockets[0]);
    }
    return Reap(pid, deadline);
}

std::string FindSendmail() {
    if (const char* path = std::getenv("PATH")) {
        const std::string text(path);
        std::size_t start = 0;
        // The <= handles a last entry; with PATH "/bin:" the dirs are "/bin" and "" (skipped), and
        // start reaches 6 past size 5.
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find(':', start), text.size());
            const std::string dir = text.substr(start, end - start);
            if (!dir.empty() && Executable(dir + "/sendmail")) return dir + "/sendmail";
            start = end + 1;
        }
    }
    // Fixed places are tried only after every PATH entry; an empty string means none was found.
    for (const char* candidate : {"/usr/sbin/sendmail", "/usr/lib/sendmail"})
        if (Executable(candidate)) return candidate;
    return {};
}

// ---------------------------------------------------------------------------------------------

TAlarmActions::TAlarmActions(TAlarmNotifier* notifier) : notifier_(notifier) {
    // The runners start at once and live until the destructor.
    for (int i = 0; i < kRunners; ++i) runners_.emplace_back([this] { Runner(); });
}

TAlarmActions::~TAlarmActions() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so a runner between its check and its wait cannot miss it.
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : runners_) t.join();
}

void TAlarmActions::Run(const TalarmDef& def, const TAlarmFacts& facts) {
    AddLogEntry(AlarmEntryText(def, facts), 0);
    const bool notify = def.Notify && notifier_.load() != nullptr;
    // The log entry is written even when nothing is queued.
    if (!notify && def.Command.empty() && def.Mail.empty()) return;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({def, facts});
        // unfinished_ counts queued and running jobs; Wait returns when it reaches zero.
        ++unfinished_;
    }
    queued_.notify_one();
}

void TAlarmActions::Wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return unfinished_ == 0; });
}

void TAlarmActions::Runner() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            auto next = jobs_.end();
            // Queued actions are done before the runners end.
            queued_.wait(lock, [&] {
                next = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) {
                    return std::find(running_.begin(), running_.end(), j.def.ID) == running_.end();
                });
                // Keeps waiting while every queued job belongs to a definition already running; it
                // lets go when stopping only once the queue is empty.
                return next != jobs_.end() || (stopping_ && jobs_.empty());
            });
            if (next == jobs_.end()) return;
            job = std::move(*next);
            jobs_.erase(next);
            // The ID is marked running before the lock is released, so no other runner takes the
            // same definition.
            running_.push_back(job.def.ID);
        }
        // Performed without the lock, so other runners and Run go on meanwhile.
        Perform(job);
        {
            std::lock_guard lock(mutex_);
            --unfinished_;
            running_.erase(std::find(running_.begin(), running_.end(), job.def.ID));
        }
        // Another runner may wait for this definition.
        queued_.notify_all();
        // Wakes Wait, which rechecks unfinished_.
        done_.notify_all();
    }
}

void TAlarmActions::Perform(const Job& job) {
    if (job.def.Notify) {
        // Loaded again here, so a notifier cleared after Run makes the notice be skipped.
        if (TAlarmNotifier* n = notifier_.load()) {
            const std::string title = job.facts.Raised ? trf("Alarm \"%s\" raised", job.def.Name.c_str())
                                                       : trf("Alarm \"%s\" cleared", job.def.Name.c_str());
            n->Notify(title, AlarmEntryText(job.def, job.facts));
        }
    }
    // The command and the mail run one after the other on this runner, so a slow command delays
    // the mail by up to its limit.
    if (!job.def.Command.empty()) RunCommand(job);
    if (!job.def.Mail.empty()) SendMail(job);
}

void TAlarmActions::RunCommand(const Job& job) {
    const TAlarmFacts& f = job.facts;
    const std::vector<std::pair<std::string, std::string>> env = {
        {"QUILLO_ALARM_NAME", job.def.Name},
        {"QUILLO_ALARM_SITE", f.Site},
        {"QUILLO_ALARM_LOGGER", f.Logger},
        {"QUILLO_ALARM_CHANNEL", f.Channel},
        {"QUILLO_ALARM_STATUS", AlarmStatusWord(f.Status)},
        {"QUILLO_ALARM_VALUE", f.Value},
        {"QUILLO_ALARM_TIME", AlarmTimeText(f.Time)},
        {"QUILLO_ALARM_STATE", f.Raised ? "raised" : "cleared"},
    };
    const auto limit = Limit();
    const TProgramResult r = RunProgram(job.def.Command, env, limit);
    const char* name = job.def.Name.c_str();
    // Command is not empty here, since Perform calls this only then.
    const char* program = job.def.Command.front().c_str();
    switch (r.kind) {
        case TProgramResult::Exited:
            // Exit status 0 logs nothing.
            if (r.code != 0)
                AddLogEntry(
                    trf("Alarm \"%s\": the command %s ended with exit status %d.", name, program, r.code), 0);
            break;
        case TProgramResult::Signalled:
            AddLogEntry(trf("Alarm \"%s\": the command %s was ended by signal %d.", name, program, r.code),
                        0);
            break;
        case TProgramResult::TimedOut:
            AddLogEntry(trf("Alarm \"%s\": the command %s did not end within %g s and was stopped.", name,
                            program, static_cast<double>(limit.count()) / 1000.0),
                        0);
            break;
        case TProgramResult::NotStarted:
            AddLogEntry(trf("Alarm \"%s\": the command %s could not be run: %s", name, program,
                            ErrnoText(r.code).c_str()),
                        0);
            break;
    }
}

void TAlarmActions::SendMail(const Job& job) {
    const char* name = job.def.Name.c_str();
    // Looked up for every message, so a sendmail installed later is found.
    const std::string sendmail = FindSendmail();
    if (sendmail.empty()) {
        AddLogEntry(trf("Alarm \"%s\": no e-mail was sent: no sendmail program is installed.", name), 0);
        return;
    }
    const TAlarmFacts& f = job.facts;
    const std::string subject =
        f.Raised ? trf("Alarm \"%s\" raised", name) : trf("Alarm \"%s\" cleared", name);
    std::string message;
    // Every recipient goes into one To header; HeaderValue keeps line breaks out of it and the
    // subject.
    message += "To: " + HeaderValue(Joined(job.def.Mail, ", ")) + "\n";
    message += "Subject: " + HeaderValue(subject) + "\n";
    message +=
        "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n";
    message += AlarmEntryText(job.def, f) + "\n\n";
    message += trf("Time: %s", AlarmTimeText(f.Time).c_str()) + "\n";
    message += trf("Site: %s", f.Site.c_str()) + "\n";
    // -i keeps a line of a single dot from ending the message; -- keeps an address beginning with
    // '-' from being read as an option.
    std::vector<std::string> argv = {sendmail, "-i", "--"};
    argv.insert(argv.end(), job.def.Mail.begin(), job.def.Mail.end());
    const TProgramResult r = RunProgram(argv, {}, Limit(), &message);
    const std::string to = Joined(job.def.Mail, ", ");
    // A clean exit is not logged; every other outcome is named in one log entry.
    if (r.kind == TProgramResult::Exited && r.code == 0) return;
    std::string why;
    switch (r.kind) {
        case TProgramResult::Exited:
            why = trf("exit status %d", r.code);
            break;
        case TProgramResult::Signalled:
            why = trf("ended by signal %d", r.code);
            break;
        case TProgramResult::TimedOut:
            why = tr("stopped at its time limit");
            break;
        case TProgramResult::NotStarted:
            why = ErrnoText(r.code);
            break;
    }
    AddLogEntry(trf("Alarm \"%s\": the e-mail to %s could not be sent (%s).", name, to.c_str(), why.c_str()),
                0);
}

}  // namespace quillo
