#pragma once
// SessionEncodeContext: what writing a backup session depends on besides the record: whether the writer's storage
// is the address book (whose note holds no kind flags, sizes, albums or folders). The caller that archives sessions
// (the data manager) sets it for the time of the archiving with a ScopedSessionEncodeContext, as the archive's
// encode functions have no room for it; the record takes it as a parameter.
namespace tessaly {

struct SessionEncodeContext {
    // A storage other than the address book.
    bool cloudStorage = true;
};

// Sets the context of the sessions archived on this thread until it is destroyed (scopes nest).
class ScopedSessionEncodeContext {
public:
    explicit ScopedSessionEncodeContext(const SessionEncodeContext& context);
    ~ScopedSessionEncodeContext();
    ScopedSessionEncodeContext(const ScopedSessionEncodeContext&) = delete;
    ScopedSessionEncodeContext& operator=(const ScopedSessionEncodeContext&) = delete;

    // The innermost context of this thread; a plain SessionEncodeContext outside every scope.
    static const SessionEncodeContext& current();

private:
    const SessionEncodeContext context_;
    const SessionEncodeContext* previous_;
};

} // namespace tessaly
