// The database metrics of a server: transactions, lock waits, kept connections and reconnects.
#pragma once

#include <chrono>

#include "host/IZelDatabaseObserver.h"
#include "host/server/CZelMetricsRegistry.h"

namespace nxzel::host {

// Counts what the workers' database connections tell into registry:
// zelhost_database_transactions_total{result="commit"|"rollback"},
// zelhost_database_lock_waits_total and
// zelhost_database_lock_wait_seconds_total (waits for a lock that another
// connection holds), zelhost_database_connections (kept connections open
// now) and zelhost_database_reconnects_total. Any thread may call; each call
// is one atomic add. The registry must outlive it.
class CZelDatabaseMetrics final : public IZelDatabaseObserver {
  public:
    explicit CZelDatabaseMetrics(CZelMetricsRegistry& registry);

    void transactionEnded(bool committed) noexcept override;
    void lockWaited(bool started, std::chrono::nanoseconds paused) noexcept override;
    void connectionOpened() noexcept override;
    void connectionClosed() noexcept override;
    void reconnected() noexcept override;

  private:
    CZelMetricCounter& m_commits;
    CZelMetricCounter& m_rollbacks;
    CZelMetricCounter& m_lockWaits;
    CZelMetricCounter& m_lockWaitSeconds;
    CZelMetricGauge& m_connections;
    CZelMetricCounter& m_reconnects;
};

}  // namespace nxzel::host
