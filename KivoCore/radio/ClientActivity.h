#pragma once

#include <QtGlobal>

#include <atomic>

namespace kivo {

// Who a key, unkey, CW or keyer clear is for when no command server's
// client asked for it: the application itself.
inline constexpr qint64 applicationClient = 0;

// One client of a command server as the radio knows it, so that its going
// away undoes what it set going and never the operator's own transmission.
struct ClientActivity {
    // Who the client is to the radio's ledger; copies keep it.
    qint64 identity = newIdentity();

    bool operator==(const ClientActivity &) const = default;

private:
    static qint64 newIdentity()
    {
        static std::atomic<qint64> last{0};
        return ++last;
    }
};

} // namespace kivo
