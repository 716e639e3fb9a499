/*
 * Lets many threads use a host_session that is opened, run and destroyed on one thread of its own.
 * Work is posted as closures into a bounded queue with two shares and run one entry at a time,
 * with due timers ticked in between; then the new state is published as a snapshot for readers and
 * listeners. The module runs with none of the mutexes held, so snapshot() and stop() still answer
 * while it hangs. A thread that does not come back is detached and keeps its impl.
 */
#include "panelhost/live_session.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "panelhost/host_session.h"

namespace panelhost {

using clock_type = std::chrono::steady_clock;

// Shared by the module thread and the callers. `session` has no mutex because it is touched on the
// module thread alone; other threads reach it through posted work or read the published state.
struct live_session::impl {
  std::unique_ptr<host_session> session;
  std::thread thread;
  // Zero of the host's time. The clock is steady, so setting the system clock does not move
  // timers.
  clock_type::time_point epoch = clock_type::now();

  std::mutex mutex;  // guards the shares and stopping
  std::condition_variable wake;
  struct work_item {
    std::function<void(host_session&)> job;
    std::function<void()> done;  // after the state is published
    std::uint64_t sequence = 0;  // in the order of posting, over both shares
    std::size_t bytes = 0;       // as its share counts it
  };
  // One producer's share of the queue.
  struct share {
    const char* who;
    std::deque<work_item> work;
    std::size_t bytes = 0;
    std::size_t passedOver = 0;  // entries of the other taken while this one waited
    bool refusing = false;       // told of a refusal since the share last drained
  };
  // post() relies on this order: index 0 for services, 1 for the operator.
  std::array<share, 2> shares{{{"services (the router links, ...)", {}}, {"the operator", {}}}};
  // Number of the latest accepted entry, counted from 1; a refused one uses up no number.
  std::uint64_t posted = 0;
  std::vector<std::string> refusals;  // to tell as warnings, on the module thread
  bool stopping = false;
  mutable std::mutex stateMutex;
  // Starts as an empty state, so that a reader before the first publish() gets no null pointer.
  std::shared_ptr<const session_state> state = std::make_shared<session_state>();

  mutable std::mutex callMutex;
  std::string moduleCall;  // the call into the module under way, "" when none

  std::mutex endMutex;
  std::condition_variable endWake;
  bool ended = false;  // the module thread has finished

  std::mutex listenersMutex;
  std::map<int, listener> listeners;
  int nextListener = 1;
  bool listening = true;

  std::int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - epoch).count();
  }

  // For the module thread, as it reads the session. The state is built before the lock, which
  // covers just the pointer swap; readers of the old snapshot keep it. Callbacks run on a copy of
  // the list with no lock held, so they may subscribe, unsubscribe or take a snapshot without a
  // deadlock. One added during a round is first called in the next.
  void publish() {
    auto next = std::make_shared<const session_state>(session->state());
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      state = next;
    }
    std::map<int, listener> callees;
    {
      std::lock_guard<std::mutex> lock(listenersMutex);
      if (!listening) {
        return;
      }
      callees = listeners;
    }
    for (auto& [id, callback] : callees) {
      {
        // A listener removed by an earlier one in this round is not called.
        std::lock_guard<std::mutex> lock(listenersMutex);
        if (!listening || listeners.find(id) == listeners.end()) {
          continue;
        }
      }
      callback(*next);
    }
  }

  // Needs `mutex` held.
  bool empty() const { return shares[0].work.empty() && shares[1].work.empty(); }

  // The next entry: the oldest, unless the other share has waited its turns. Under `mutex`.
  bool takeNext(work_item& out) {
    // Were kTurnsGiven 3, with services holding entries 1 to 5 and the operator entry 6, the order
    // would be 1, 2, 3, 6, 4, 5: after three turns passed over, the operator's entry goes ahead of
    // older ones.
    share* next = nullptr;
    share* other = nullptr;
    for (share& s : shares) {
      if (s.work.empty()) {
        continue;
      }
      if (next == nullptr) {
        next = &s;
      } else if (s.passedOver >= kTurnsGiven ||
                 (next->passedOver < kTurnsGiven &&
                  s.work.front().sequence < next->work.front().sequence)) {
        other = next;
        next = &s;
      } else {
        other = &s;
      }
    }
    if (next == nullptr) {
      return false;
    }
    out = std::move(next->work.front());
    next->work.pop_front();
    next->bytes -= out.bytes;
    next->passedOver = 0;
    // Once the share has drained, the next refusal is worth a new warning.
    if (next->work.empty()) {
      next->refusing = false;
    }
    // Set only when the other share has work, so an empty share gathers no turns.
    if (other != nullptr) {
      ++other->passedOver;
    }
    return true;
  }

  // Ends when stopping is set and both shares are empty, so work accepted before the stop is still
  // run. A pass takes at most one entry, which gives timers their chance between entries.
  void loop() {
    std::vector<std::string> refused;
    for (;;) {
      work_item job;
      bool haveJob = false;
      {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
          if (!empty() || stopping) {
            break;
          }
          // Looked up again after each wake-up, so a wake-up without cause does no harm. Without a
          // timer the thread sleeps until something is posted or a stop is asked for.
          const std::optional<std::int64_t> due = session->host().nextDue();
          if (!due) {
            wake.wait(lock);
            continue;
          }
          // Leaves the wait without an entry; advanceTo() below then runs the timer.
          if (*due <= nowMs()) {
            break;
          }
          wake.wait_until(lock, epoch + std::chrono::milliseconds(*due));
        }
        if (takeNext(job)) {
          haveJob = true;
        } else if (stopping) {
          break;
        }
        // `refused` was cleared in the pass before, so the swap leaves an empty list behind. The
        // warnings are written after the lock is gone.
        refused.swap(refusals);
      }
      // Taken ahead of the warnings and ticks, so that both comparisons below notice them.
      const std::uint64_t before = session->version();
      for (const std::string& text : refused) {
        session->host().warn("host", text);
      }
      if (!refused.empty()) {
        session->touch();
      }
      refused.clear();
      // Timers already due run before the entry.
      session->advanceTo(nowMs());
      if (haveJob && session->version() != before) {
        // The work's checks see the state it runs on, ticks that fell due included.
        publish();
      }
      if (haveJob && job.job) {
        job.job(*session);
      }
      if (haveJob || session->version() != before) {
        publish();
      }
      // Comes after publish(), so whoever waits for this finds the effect of the work in
      // snapshot().
      if (haveJob && job.done) {
        job.done();
      }
    }
    {
      // Switched off first, so that listeners hear nothing of the stop itself.
      std::lock_guard<std::mutex> lock(listenersMutex);
      listening = false;
    }
    session->stop();
    // Unloads the module on the thread that ran it.
    session.reset();
  }

  std::string callNow() const {
    std::lock_guard<std::mutex> lock(callMutex);
    return moduleCall;
  }
  // For a message about a thread that does not come back.
  std::string stuckIn() const {
    const std::string call = callNow();
    return call.empty() ? std::string("the host, outside any module call") : call;
  }

  // May be called twice, as by stop() and then the destructor. `stopping` is set under the mutex,
  // or the loop could miss the wake-up between its test and its wait.
  void requestStop() {
    {
      std::lock_guard<std::mutex> lock(listenersMutex);
      listening = false;
      listeners.clear();
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_one();
  }

  // Lets the thread go on alone; should the module ever return, it stops.
  void abandon() {
    // The caller must then release the impl without deleting it, because the thread goes on using
    // it.
    requestStop();
    thread.detach();
  }

  template <typename Action>
  std::future<action_result> act(Action action, std::size_t bytes = 0, action_check check = {}) {
    // Shared because std::function needs closures that can be copied, which a promise cannot, and
    // because the job fills the result that the second closure hands over. That one runs after
    // publishing, so a ready future means the snapshot is up to date.
    auto promise = std::make_shared<std::promise<action_result>>();
    auto result = std::make_shared<action_result>();
    std::future<action_result> future = promise->get_future();
    std::string refusal;
    const bool queued = post(
        [this, result, action, check = std::move(check)](host_session& s) {
          try {
            // The check judges the published state, which the loop has just brought up to date.
            // Any text it returns withholds the action and becomes the error.
            if (check) {
              std::shared_ptr<const session_state> now;
              {
                std::lock_guard<std::mutex> lock(stateMutex);
                now = state;
              }
              std::string why = check(*now);
              if (!why.empty()) {
                result->withheld = true;
                result->error = std::move(why);
                return;
              }
            }
            action(s, *result);
          } catch (const std::exception& e) {
            // Turned into a result, so that the future is still met and the module thread goes on.
            result->ok = false;
            result->error = e.what();
          }
        },
        [promise, result]() { promise->set_value(*result); }, producer::operator_, bytes, &refusal);
    // A refused entry runs neither closure, so the promise is met here and the future is ready at
    // once.
    if (!queued) {
      action_result refused;
      refused.taken = false;
      refused.error = refusal;
      promise->set_value(refused);
    }
    return future;
  }

  // False with `why` when refused.
  bool post(std::function<void(host_session&)> job, std::function<void()> done, producer from,
            std::size_t bytes, std::string* why = nullptr) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      share& s = shares[from == producer::service ? 0 : 1];
      // The fixed part makes entries without text count as well. Both limits hold for one share,
      // so a flood from one producer leaves the other's room untouched.
      const std::size_t cost = kEntryBytes + bytes;
      if (stopping || s.work.size() >= kQueuedEntries || s.bytes + cost > kQueuedBytes) {
        if (why != nullptr) {
          *why = stopping ? "the session is stopping" : "the session is busy: try again";
        }
        // One warning until the share drains, not one for each refusal. It is left for the loop to
        // write, since the host belongs to the module thread.
        if (!stopping && !s.refusing) {
          s.refusing = true;
          refusals.push_back("the session is busy: work from " + std::string(s.who) +
                             " refused while " + std::to_string(s.work.size()) +
                             " entries wait (at most " + std::to_string(kQueuedEntries) +
                             " entries, " + std::to_string(kQueuedBytes >> 20) +
                             " MiB); more is refused until they have run");
        }
        return false;
      }
      s.bytes += cost;
      // The cost is stored with the entry so that takeNext() subtracts exactly what was added
      // here.
      s.work.push_back(work_item{std::move(job), std::move(done), ++posted, cost});
    }
    wake.notify_one();
    return true;
  }
};

// Returns once the module thread reports: an empty text means the panel runs, any other is the
// error. The wait wakes every 50 ms to ask giveUp, so a module that hangs while loading need not
// hang the caller.
std::unique_ptr<live_session> live_session::start(const panel_options& options, std::string& error,
                                                  const std::function<bool()>& giveUp,
                                                  call_listener onModuleCall,
                                                  start_listener onStarted) {
  // A bad configuration fails here, before there is a thread or a module.
  router_config_result read = readRouterConfig(options);
  if (!read.ok) {
    error = read.error;
    return nullptr;
  }
  auto state = std::make_unique<impl>();
  // The thread keeps this address; it stays valid when the owning pointer moves into the
  // live_session.
  impl* raw = state.get();
  auto onCall = [raw, told = std::move(onModuleCall)](const std::string& call) {
    // Told before the lock is taken, so a slow listener does not hold up callNow().
    if (told) {
      told(call);
    }
    std::lock_guard<std::mutex> lock(raw->callMutex);
    raw->moduleCall = call;
  };
  // Shared: start() may give up before the thread gets to tell it.
  auto started = std::make_shared<std::promise<std::string>>();
  std::future<std::string> startedResult = started->get_future();
  raw->thread = std::thread([raw, options, config = std::move(read.config), onCall, started,
                             onStarted = std::move(onStarted)]() mutable {
    // A lambda of its own, so that its early returns still reach the setting of `ended`.
    auto run = [&]() {
      std::string why;
      raw->session = host_session::open(options, std::move(config), why, onCall);
      if (!raw->session) {
        started->set_value(why.empty() ? "cannot load the module" : why);
        return;
      }
      // Set before the panel exists, so that its first timers are reckoned from the right time.
      raw->session->host().setNow(raw->nowMs());
      if (!raw->session->start(why)) {
        raw->session.reset();
        started->set_value(why);
        return;
      }
      // Runs before the first publish(), so what it changes is in the first snapshot.
      if (onStarted) {
        onStarted(*raw->session);
      }
      raw->publish();
      started->set_value(std::string());
      raw->loop();
    };
    run();
    std::lock_guard<std::mutex> lock(raw->endMutex);
    raw->ended = true;
    raw->endWake.notify_all();
  });
  while (startedResult.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (giveUp && giveUp()) {
      error = "stopped while the module hangs in " + raw->stuckIn();
      raw->abandon();
      static_cast<void>(state.release());  // the thread still uses it: left for the process's end
      return nullptr;
    }
  }
  error = startedResult.get();
  // The thread is already on its way out, and must be joined before `state` frees what it uses.
  if (!error.empty()) {
    raw->thread.join();
    return nullptr;
  }
  return std::unique_ptr<live_session>(new live_session(std::move(state)));
}

live_session::live_session(std::unique_ptr<impl> state) : impl_(std::move(state)) {}

// Waits without limit, so a caller who fears a hanging module calls stop() first. After a stop()
// that gave up, impl_ is empty and nothing is left to do.
live_session::~live_session() {
  if (!impl_) {
    return;
  }
  impl_->requestStop();
  if (impl_->thread.joinable()) {
    impl_->thread.join();
  }
}

// Waits for `ended` because a join has no time limit; work still queued has to finish within
// `limit` too. On false, `hung` names the call the thread is stuck in.
bool live_session::stop(std::chrono::milliseconds limit, std::string& hung) {
  if (!impl_) {
    return true;
  }
  impl_->requestStop();
  {
    std::unique_lock<std::mutex> lock(impl_->endMutex);
    if (!impl_->endWake.wait_for(lock, limit, [this] { return impl_->ended; })) {
      lock.unlock();
      hung = impl_->stuckIn();
      impl_->abandon();
      static_cast<void>(impl_.release());  // the thread still uses it: left for the process's end
      return false;
    }
  }
  if (impl_->thread.joinable()) {
    impl_->thread.join();
  }
  return true;
}

std::string live_session::moduleCall() const {
  return impl_ ? impl_->callNow() : std::string();
}

// Cheap to call often: only the pointer is copied under the lock, and a published state no longer
// changes.
std::shared_ptr<const session_state> live_session::snapshot() const {
  std::lock_guard<std::mutex> lock(impl_->stateMutex);
  return impl_->state;
}

// The callback runs on the module thread, first at the next publish(); the current state is not
// sent. Ids count up from 1 and are not given out again.
int live_session::subscribe(listener callback) {
  std::lock_guard<std::mutex> lock(impl_->listenersMutex);
  const int id = impl_->nextListener++;
  impl_->listeners[id] = std::move(callback);
  return id;
}

// An unknown id is ignored.
void live_session::unsubscribe(int id) {
  std::lock_guard<std::mutex> lock(impl_->listenersMutex);
  impl_->listeners.erase(id);
}

bool live_session::post(std::function<void(host_session&)> work, producer from, std::size_t bytes) {
  return impl_->post(std::move(work), nullptr, from, bytes);
}

// `published` is called either way: on the module thread after the work, or right here when the
// work is refused. A caller waiting for it is therefore not left hanging by a full queue.
bool live_session::post(std::function<void(host_session&)> work,
                        const std::function<void()>& published, producer from, std::size_t bytes) {
  if (impl_->post(std::move(work), published, from, bytes)) {
    return true;
  }
  if (published) {
    published();
  }
  return false;
}

// The texts are copied into the closure, as it runs after the caller has moved on, and their
// length is charged to the operator's share.
std::future<action_result> live_session::controlEvent(const std::string& panel,
                                                      const std::string& control,
                                                      const std::string& message) {
  return impl_->act(
      [panel, control, message](host_session& s, action_result& r) {
        r.ok = s.controlEvent(panel, control, message, "event " + control + " " + message, r.error);
      },
      panel.size() + control.size() + message.size());
}

std::future<action_result> live_session::choose(const std::string& control, int index,
                                                action_check check) {
  return impl_->act(
      [control, index](host_session& s, action_result& r) {
        r.ok = s.choose(control, index, r.error);
      },
      control.size(), std::move(check));
}

std::future<action_result> live_session::press(const std::string& control, action_check check) {
  return impl_->act(
      [control](host_session& s, action_result& r) { r.ok = s.press(control, r.error); },
      control.size(), std::move(check));
}

// Numbers alone add no bytes, so the entry costs just kEntryBytes.
std::future<action_result> live_session::route(int device, int source, int destination,
                                               action_check check) {
  return impl_->act(
      [device, source, destination](host_session& s, action_result& r) {
        r.ok = s.route(device, source, destination, r.error);
      },
      0, std::move(check));
}

std::future<action_result> live_session::query(const std::string& text) {
  return impl_->act(
      [text](host_session& s, action_result& r) {
        std::optional<std::string> answer;
        r.ok = s.query(text, answer, r.error);
        // Keeps "no answer" apart from the empty text that stands in for it.
        r.answered = answer.has_value();
        r.answer = answer.value_or(std::string());
      },
      text.size());
}

std::future<action_result> live_session::tick(int id) {
  return impl_->act([id](host_session& s, action_result& r) { r.ok = s.tick(id, r.error); });
}

// The listener runs on the module thread before the new state is published, and after a failed
// reload too. It gets the ended panel's last state and the present one.
std::future<action_result> live_session::reload(reload_listener reloaded) {
  return impl_->act([reloaded = std::move(reloaded)](host_session& s, action_result& r) {
    session_state ended;
    r.ok = s.reload(r.error, &ended);
    if (reloaded) {
      reloaded(ended, s.state());
    }
  });
}

}  // namespace panelhost
