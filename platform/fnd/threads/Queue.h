#pragma once
// Work queues off the main thread: the global queues by priority, which run blocks side by side on worker threads,
// and serial queues, which run their blocks one at a time in order.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace fnd {

enum class QueuePriority { High, Default, Background };

class Queue {
public:
    using Block = std::function<void()>;

    virtual ~Queue() = default;
    // Queues a block and returns at once.
    virtual void async(Block block) = 0;
    // Queues a block and waits for it; an exception the block throws comes out here. On a serial queue from a block
    // of that same queue (which could never return) it throws std::logic_error instead.
    void sync(Block block);

    // The queue whose block the calling thread is running, or nullptr.
    static const Queue* current();

protected:
    // Runs `block` on the calling thread as a block of this queue. A block's exception is logged and dropped: it must
    // not take the worker thread, and with it every later block, down.
    void runAsBlockOf(const Block& block) const;
    virtual bool isSerial() const { return false; }
};

// The process's global queue of a priority. Blocks may block (storage calls do): another worker thread is started
// whenever every worker is busy.
Queue& globalQueue(QueuePriority priority = QueuePriority::Default);

// Runs body(0) ... body(iterations - 1), each once, side by side on the calling thread and workers of the global
// queue of `priority`, and returns when every one has run. The bodies must not wait for one another. The first
// exception a body throws comes out here, once every body that started has ended; bodies not yet started then run
// no more.
void concurrentPerform(size_t iterations, const std::function<void(size_t)>& body,
                       QueuePriority priority = QueuePriority::Default);

class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue> {
    struct Private {};

public:
    // A queue that nobody keeps lives until its last queued block has run.
    static std::shared_ptr<SerialQueue> create(std::string label = {}, QueuePriority priority = QueuePriority::Default);
    SerialQueue(Private, std::string label, QueuePriority priority);
    ~SerialQueue() override;

    void async(Block block) override;
    const std::string& label() const { return label_; }

private:
    bool isSerial() const override { return true; }
    void drain();

    struct State;
    std::string label_;
    QueuePriority priority_;
    std::unique_ptr<State> state_;
};

} // namespace fnd
