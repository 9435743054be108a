/*
 * Runs a callable on a temporary pthread while the caller blocks, bringing any exception back
 * through a job struct on the caller's stack.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <exception>

namespace quorvel {

namespace {
constexpr std::size_t kContextStackBytes = 8388608;

struct StackJob {
    const std::function<void()>* build;
    std::exception_ptr failure;
};

void* run_job(void* raw) {
    auto* job = static_cast<StackJob*>(raw);
    try {
        (*job->build)();
    } catch (...) {
        // An exception must not leave a thread's start routine, so it is kept for the caller.
        job->failure = std::current_exception();
    }
    return nullptr;
}
}  // namespace

void run_on_large_stack(const std::function<void()>& build) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStackBytes);
    StackJob job{&build, nullptr};
    pthread_t thread;
    int status = pthread_create(&thread, &attributes, run_job, &job);
    pthread_attr_destroy(&attributes);
    if (status != 0) throw StartupError("failed to create the application context thread");
    // `job` lives in this frame, so the thread must end first.
    pthread_join(thread, nullptr);
    if (job.failure) std::rethrow_exception(job.failure);
}

}  // namespace quorvel
