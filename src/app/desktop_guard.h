#pragma once
// Desktop clients never outlive the app: a shell guard per client, and a sweep at start-up for
// clients that a previous run left behind.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::app {

// Starts a shell, in a session of its own, that ends `client` (termination signal, SIGKILL 3 s
// later) once `app` is gone, and ends by itself when the client goes first. The process ids
// reach the script as arguments, never as part of its text.
void guardDesktop(pid_t client, pid_t app);
void guardDesktop(pid_t client);

// The process ids (as `ps` wrote them) of desktop clients of a previous run in the output of
// `ps -axo pid=,ppid=,command=`: adopted by init (or by the user's service manager, which
// adopts orphans on desktops that run one) and started from a TavrixLink bundle.
std::vector<std::string> orphanDesktops(std::string_view psOutput);

// The orphans among the processes running now; empty when `ps` fails.
std::vector<std::string> runningOrphanDesktops();

// Ends each of `pids` in order: the termination signal, `pause`, then SIGKILL, and logs it.
void closeOrphanDesktops(const std::vector<std::string>& pids, std::chrono::milliseconds pause);

// Once at start-up: closes every orphan, 2 s apart.
void killOrphanDesktops();

}  // namespace tvx::app
