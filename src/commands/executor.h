#pragma once

// The asynchronous run time of the page commands: a cached pool of worker threads. Every task
// gets a worker of its own while fewer than the limit are busy, so a long job (prepare) never
// delays a short one (server_status). Tasks are detached: nobody waits for them or cancels them.

#include <chrono>
#include <concepts>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/error.h"

namespace tolvek {

// At most this many workers run at once; further tasks wait in order for a free worker.
inline constexpr std::size_t executor_max_workers = 512;
// A worker left without work this long ends; the next task starts a new one.
inline constexpr std::chrono::milliseconds executor_idle_timeout{60'000};

// One unit of work: a move-only callable run once.
class Task {
public:
    Task() = default;
    template <class F>
        requires(!std::same_as<std::remove_cvref_t<F>, Task> && std::invocable<std::decay_t<F>&>)
    Task(F&& run) : m_run(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(run))) {}

    explicit operator bool() const { return m_run != nullptr; }
    void operator()() { m_run->run(); }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void run() = 0;
    };
    template <class F>
    struct Model final : Concept {
        explicit Model(F f) : run_fn(std::move(f)) {}
        void run() override { run_fn(); }
        F run_fn;
    };
    std::unique_ptr<Concept> m_run;
};

struct ExecutorLimits {
    std::size_t max_workers = executor_max_workers;
    std::chrono::milliseconds idle_timeout = executor_idle_timeout;
};

class Executor {
public:
    explicit Executor(ExecutorLimits limits = {});
    // Lets the workers run every task already given, then waits until each has ended. Must not
    // be called from one of this executor's own tasks.
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Hands the task to an idle worker, else to a new one, else queues it. Fails only when no
    // worker exists and none can be started; the task is then destroyed without running.
    // Tasks must not throw.
    Result<void> spawn(Task task);

    struct Counts {
        std::size_t workers = 0; // running threads, busy or idle
        std::size_t idle = 0;    // workers waiting for a task
        std::size_t queued = 0;  // tasks no worker has taken yet
    };
    Counts counts() const;

private:
    struct State;
    static void run_worker(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

// The process-wide executor of the page commands, made at its first use and never destroyed, so
// that tasks still running when the process ends never meet a destroyed run time.
Executor& process_executor();

} // namespace tolvek
