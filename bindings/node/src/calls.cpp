/*
 * Turns each JavaScript call into a Call object: its constructor copies the arguments on the main
 * thread, Execute runs the C library on a pool thread, and events travel back through a
 * thread-safe queue to callJs, which passes them to deliver. The derived classes supply the
 * argument reading and run, while start keeps the order of construction, listen and Queue. The
 * outcome is the last event pushed, and OnOK reports to JavaScript only when that push failed. A
 * shared atomic flag, set by Cancel on the main thread and read by the hooks during the run, is
 * how a call is stopped.
 */
#include "calls.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "events.h"

namespace mmnode {
namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;

void callJs(Napi::Env env, Napi::Function callback, std::nullptr_t*, Event* data) {
    // push gave up ownership when it queued the event, so this is where it is freed, on the early
    // return and when deliver throws as well.
    const std::unique_ptr<Event> event(data);
    // No environment: Node is shutting down and nobody waits any longer.
    if (env == nullptr || callback.IsEmpty()) return;
    deliver(env, callback, *event);
}
using EventQueue = Napi::TypedThreadSafeFunction<std::nullptr_t, Event, callJs>;

struct ResultFree {
    void operator()(mm_result* result) const noexcept { mm_result_free(result); }
};

// One library call, used for a single run. Arguments are kept as plain C++ members because run
// reads them on the pool thread, where JavaScript values may not be touched.
class Call : public Napi::AsyncWorker {
public:
    Call(Napi::Env env, Flag cancelled)
        : Napi::AsyncWorker(env, "modmanifest"), cancelled_(std::move(cancelled)) {}

    // Once the arguments are taken: a queue made before would keep Node
    // running for ever when one is refused.
    void listen(Napi::Function onEvent) {
        // The 0 leaves the queue without a limit, so a push is not refused for being full. The 1
        // counts this worker as the queue's one user, a count that Execute gives back with
        // Release.
        events_ = EventQueue::New(onEvent.Env(), onEvent, "modmanifest", 0, 1);
        // A strong reference, so that OnOK can still call the function when the queue did not take
        // the outcome.
        callback_ = Napi::Persistent(onEvent);
    }

    void Execute() override {
        Outcome outcome;
        try {
            mm_result* made = nullptr;
            if (mm_result_new(&made) != MM_OK) {
                outcome.status = MM_NO_MEMORY;
            } else {
                const std::unique_ptr<mm_result, ResultFree> result(made);
                outcome.status = run(outcome, result.get());
                // Has to come before the end of this block, where the unique_ptr frees the result
                // that the message and error are read from. It runs after failed calls too, since
                // those have the most to tell.
                describe(outcome, result.get());
            }
        } catch (const std::bad_alloc&) {
            // Starts afresh, so that nothing half filled, such as a manifest already opened, goes
            // out beside MM_NO_MEMORY.
            outcome = Outcome{};
            outcome.status = MM_NO_MEMORY;
        }
        // The outcome goes in before Release: what is already queued is still delivered
        // afterwards, and giving back the last count then lets Node drop the queue and exit.
        if (!push(std::move(outcome))) undelivered_ = true;
        if (!closing_) events_.Release();
    }

    // Runs on the main thread once Execute has returned, so undelivered_ needs no lock. The object
    // built here is a smaller one than outcomeValue makes: it has no counts, exitStatus or errno.
    void OnOK() override {
        // The outcome normally went with the events, after all of them.
        if (!undelivered_) return;
        Napi::Object value = Napi::Object::New(Env());
        value.Set("status", mm_status_name(MM_NO_MEMORY));
        value.Set("failed", true);
        value.Set("code", mm_status_name(MM_NO_MEMORY));
        value.Set("message", "memory ran out");
        callback_.Call({Napi::String::New(Env(), "done"), value});
    }

protected:
    // The call itself, on the pool's thread; the outcome's status.
    virtual mm_status run(Outcome& outcome, mm_result* result) = 0;

    // The library calls this during run, and 1 as the answer asks it to stop. The hook is
    // installed even when no progress is wanted, because the cancel flag is read here.
    static int progressHook(void* context, const mm_progress* progress) {
        Call& call = *static_cast<Call*>(context);
        if (call.wantProgress_) {
            ProgressEvent event;
            event.filesDone = progress->files_done;
            event.bytesDone = progress->bytes_done;
            event.bytesExpected = progress->bytes_expected;
            // path_size is read only after MM_HAS_MEMBER has found it in the struct. The path is
            // copied by that length, as the event is read later, on another thread.
            if (MM_HAS_MEMBER(progress, path_size) && progress->path != nullptr) {
                event.path.emplace(progress->path, progress->path_size);
            }
            if (!call.push(std::move(event))) return 1;
        }
        return call.cancelled_->load() ? 1 : 0;
    }

    // Works like progressHook, so a cancel is also noticed between findings. A null reason leaves
    // the event's reason empty, which findingValue turns into a JavaScript null.
    static int findingHook(void* context, const mm_finding* finding) {
        Call& call = *static_cast<Call*>(context);
        if (call.wantFindings_) {
            FindingEvent event;
            event.kind = static_cast<int>(finding->kind);
            event.path.assign(finding->path, finding->path_size);
            event.shown = finding->shown;
            if (finding->reason != nullptr) event.reason.emplace(finding->reason);
            if (MM_HAS_MEMBER(finding, system_error)) {
                event.errorKind = static_cast<int>(finding->error_kind);
                event.systemError = finding->system_error;
            }
            if (!call.push(std::move(event))) return 1;
        }
        return call.cancelled_->load() ? 1 : 0;
    }

    // The options a run starts from; VerifyCall adds its own to the copy it gets. Everything not
    // set here stays zero or null. The context must be a Call pointer, as that is the type both
    // hooks cast it back to.
    mm_options options() {
        mm_options options{};
        options.size = sizeof options;
        options.progress = progressHook;
        options.finding = findingHook;
        options.context = this;
        options.progress_interval_ms = intervalMs_;
        return options;
    }

    // Called from the constructors, on the main thread and before the worker is queued, so run
    // sees settled values. The two switches go by truthiness. An interval that is no number leaves
    // intervalMs_ at 0, and a fraction is cut: 250.7 becomes 250.
    void readOptions(const Napi::Object& options) {
        wantProgress_ = options.Get("progress").ToBoolean();
        wantFindings_ = options.Get("findings").ToBoolean();
        const Napi::Value interval = options.Get("intervalMs");
        if (interval.IsNumber()) intervalMs_ = interval.As<Napi::Number>().Uint32Value();
    }

private:
    // False where the event could not be queued (memory, or Node closing):
    // the call then stops, as nobody would hear the rest.
    bool push(Event event) noexcept {
        if (closing_) return false;
        try {
            // The unique_ptr lets go only after napi_ok, when callJs becomes the owner. On any
            // other status the event is freed here, and an allocation that fails ends in the same
            // false.
            auto owned = std::make_unique<Event>(std::move(event));
            const napi_status status = events_.NonBlockingCall(owned.get());
            // Closing: Node is going away, and the queue may not be used again.
            if (status == napi_closing) closing_ = true;
            if (status != napi_ok) return false;
            owned.release();
            return true;
        } catch (...) {
            return false;
        }
    }

    // Leaves the status alone, which run's return value has already set. Each query stands by
    // itself: counts that can't be read go back to zero, and the error fields keep their defaults
    // if mm_result_error fails.
    static void describe(Outcome& outcome, const mm_result* result) {
        const char* message = nullptr;
        if (mm_result_message(result, &message) == MM_OK && message != nullptr) outcome.message = message;
        outcome.counts.size = sizeof outcome.counts;
        if (mm_result_counts(result, &outcome.counts) != MM_OK) outcome.counts = mm_counts{};
        mm_result_exit_status(result, &outcome.exitStatus);
        mm_error error{};
        error.size = sizeof error;
        if (mm_result_error(result, &error) == MM_OK) {
            outcome.errorKind = static_cast<int>(error.kind);
            outcome.systemError = error.system_error;
            if (error.path != nullptr) outcome.errorPath.emplace(error.path, error.path_size);
        }
    }

    EventQueue events_;
    Napi::FunctionReference callback_;
    // Shared with the canceller object in JavaScript, so the flag lives until both the call and
    // the canceller are gone.
    Flag cancelled_;
    bool undelivered_ = false;
    bool closing_ = false;
    bool wantProgress_ = false;
    bool wantFindings_ = false;
    std::uint32_t intervalMs_ = 0;
};

Flag flagOf(const Napi::Value& value) {
    if (!value.IsExternal()) throw Napi::TypeError::New(value.Env(), "not a canceller");
    // Returns a copy of the shared pointer, so a running call keeps its flag even if the canceller
    // is garbage collected meanwhile.
    return *value.As<Napi::External<Flag>>().Data();
}

Napi::Function eventsOf(const Napi::Value& value) {
    if (!value.IsFunction()) throw Napi::TypeError::New(value.Env(), "the event callback must be a function");
    return value.As<Napi::Function>();
}

Napi::Object optionsOf(const Napi::Value& value) {
    if (!value.IsObject()) throw Napi::TypeError::New(value.Env(), "the options must be an object");
    return value.As<Napi::Object>();
}

class WriteCall final : public Call {
public:
    WriteCall(const Napi::CallbackInfo& info)
        : Call(info.Env(), flagOf(info[3])), directory_(pathArgument(info[0], "the directory")) {
        readOptions(optionsOf(info[1]));
    }

private:
    mm_status run(Outcome&, mm_result* result) override {
        const mm_options options = this->options();
        return mm_write_manifest(directory_.c_str(), &options, result);
    }

    std::string directory_;
};

class VerifyCall final : public Call {
public:
    VerifyCall(const Napi::CallbackInfo& info)
        : Call(info.Env(), flagOf(info[3])), directory_(pathArgument(info[0], "the directory")) {
        const Napi::Object options = optionsOf(info[1]);
        readOptions(options);
        const Napi::Value manifest = options.Get("manifest");
        if (!manifest.IsUndefined() && !manifest.IsNull())
            manifestPath_ = pathArgument(manifest, "the manifest");
        const Napi::Value data = options.Get("manifestData");
        if (!data.IsUndefined() && !data.IsNull()) {
            // A Node Buffer is a Uint8Array, so this one test accepts both. Other views, a
            // Uint8ClampedArray or a Uint16Array for example, are refused.
            if (!data.IsTypedArray() || data.As<Napi::TypedArray>().TypedArrayType() != napi_uint8_array) {
                throw Napi::TypeError::New(Env(), "the manifest's data must be a Buffer or a Uint8Array");
            }
            const Napi::Uint8Array bytes = data.As<Napi::Uint8Array>();
            // A copy: the caller's buffer may change while the check runs.
            manifestData_.emplace(bytes.Data(), bytes.Data() + bytes.ByteLength());
        }
        const Napi::Value paths = options.Get("paths");
        if (!paths.IsUndefined() && !paths.IsNull()) {
            if (!paths.IsArray()) throw Napi::TypeError::New(Env(), "the paths must be an array");
            const Napi::Array list = paths.As<Napi::Array>();
            paths_.emplace();
            for (std::uint32_t n = 0; n < list.Length(); ++n)
                paths_->push_back(pathArgument(list.Get(n), "a path"));
        }
    }

private:
    mm_status run(Outcome&, mm_result* result) override {
        mm_options options = this->options();
        if (manifestPath_) options.manifest_path = manifestPath_->c_str();
        // A manifest of no bytes is still one given: never a null pointer for it.
        static const unsigned char none = 0;
        if (manifestData_) {
            options.manifest_bytes = manifestData_->empty() ? &none : manifestData_->data();
            options.manifest_size = manifestData_->size();
        }
        // Holds only pointers into the strings of paths_, and options points into this vector in
        // turn. It is declared outside the if so that it lasts until mm_verify returns.
        std::vector<const char*> paths;
        if (paths_) {
            for (const std::string& path : *paths_) paths.push_back(path.c_str());
            options.paths = paths.empty() ? nullptr : paths.data();
            options.path_count = paths.size();
        }
        return mm_verify(directory_.c_str(), &options, result);
    }

    std::string directory_;
    std::optional<std::string> manifestPath_;
    std::optional<std::vector<unsigned char>> manifestData_;
    std::optional<std::vector<std::string>> paths_;
};

class HashCall final : public Call {
public:
    HashCall(const Napi::CallbackInfo& info)
        : Call(info.Env(), std::make_shared<std::atomic<bool>>(false)),
          path_(pathArgument(info[0], "the path")) {}

private:
    mm_status run(Outcome& outcome, mm_result* result) override {
        mm_manifest_line line{};
        line.size = sizeof line;
        const mm_status status = mm_hash_file(path_.c_str(), &line, result);
        // The line's fields mean something only on MM_OK. The path is copied by its length into
        // the outcome, which outlives this local struct.
        if (status == MM_OK)
            outcome.line = LineData{std::string(line.path, line.path_size), line.file_size, line.digest_hex};
        return status;
    }

    std::string path_;
};

class OpenCall final : public Call {
public:
    OpenCall(const Napi::CallbackInfo& info)
        : Call(info.Env(), std::make_shared<std::atomic<bool>>(false)),
          path_(pathArgument(info[0], "the path")) {}

private:
    mm_status run(Outcome& outcome, mm_result* result) override {
        mm_manifest* manifest = nullptr;
        const mm_status status = mm_manifest_open(path_.c_str(), &manifest, result);
        // Ownership passes to the outcome, travels with it through the queue, and ends up in the
        // reader that outcomeValue creates. An outcome that is never delivered takes the manifest
        // with it.
        if (status == MM_OK) outcome.manifest.reset(manifest);
        return status;
    }

    std::string path_;
};

template <typename C>
Napi::Value start(const Napi::CallbackInfo& info, std::size_t arguments, std::size_t onEvent) {
    // Here arguments is the least count accepted and onEvent the callback's index. Write passes 4
    // and 2, so info[2] is the callback and the constructor can read the canceller from info[3].
    if (info.Length() < arguments) throw Napi::TypeError::New(info.Env(), "too few arguments");
    const Napi::Function callback = eventsOf(info[onEvent]);
    // Until release below, the unique_ptr owns the worker, so a constructor or listen that throws
    // leaves nothing behind and the error reaches the JavaScript caller directly, not through the
    // callback.
    auto call = std::make_unique<C>(info);
    call->listen(callback);
    // The worker deletes itself once it has run.
    call.release()->Queue();
    return info.Env().Undefined();
}

}  // namespace

Napi::Value Write(const Napi::CallbackInfo& info) { return start<WriteCall>(info, 4, 2); }
Napi::Value Verify(const Napi::CallbackInfo& info) { return start<VerifyCall>(info, 4, 2); }
Napi::Value HashFile(const Napi::CallbackInfo& info) { return start<HashCall>(info, 2, 1); }
Napi::Value OpenManifest(const Napi::CallbackInfo& info) { return start<OpenCall>(info, 2, 1); }

Napi::Value NewCanceller(const Napi::CallbackInfo& info) {
    // The external holds a shared pointer on the heap. Its finalizer deletes just that one owner,
    // and a call still running keeps its own.
    return Napi::External<Flag>::New(info.Env(), new Flag(std::make_shared<std::atomic<bool>>(false)),
                                     [](Napi::Env, Flag* flag) { delete flag; });
}

Napi::Value Cancel(const Napi::CallbackInfo& info) {
    if (info.Length() < 1) throw Napi::TypeError::New(info.Env(), "not a canceller");
    // Nothing sets the flag back to false, so a later call given the same canceller stops at its
    // first hook.
    flagOf(info[0])->store(true);
    return info.Env().Undefined();
}

}  // namespace mmnode
