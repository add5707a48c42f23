#pragma once

#include "KivoCore/radio/SimulatedRadio.h"

namespace kivo::test {

// A simulator whose unkeys never take: a stop leaves its key standing.
class StuckRadio : public SimulatedRadio {
public:
    using SimulatedRadio::SimulatedRadio;

protected:
    QCoro::Task<Ending> transmit(qint64 number, bool on) override
    {
        if (!on)
            throw KivoError::server(QStringLiteral("The radio did not answer."));
        co_return co_await SimulatedRadio::transmit(number, on);
    }
};

} // namespace kivo::test
