// The database metrics of a server, counted as the workers' connections tell them.
#include "host/server/CZelDatabaseMetrics.h"

namespace nxzel::host {

namespace {

// Turns reports about database connections into counters and one gauge in the metrics registry.
// The constructor registers the metrics and picks their series once, so a later report only adds
// to a series already in hand. Commits and rollbacks are two series of one family, told apart by
// the result label.
CZelMetricFamily<CZelMetricCounter>& transactions(CZelMetricsRegistry& registry) {
    return registry.counter("zelhost_database_transactions_total",
                            "database transactions ended, by result (commit or rollback)",
                            {"result"});
}

}  // namespace

CZelDatabaseMetrics::CZelDatabaseMetrics(CZelMetricsRegistry& registry)
    : m_commits(transactions(registry).series({"commit"})),
      m_rollbacks(transactions(registry).series({"rollback"})),
      m_lockWaits(registry
                      .counter("zelhost_database_lock_waits_total",
                               "waits for a database lock that another connection held")
                      .series()),
      m_lockWaitSeconds(registry
                            .counter("zelhost_database_lock_wait_seconds_total",
                                     "seconds spent waiting for database locks")
                            .series()),
      m_connections(
          registry.gauge("zelhost_database_connections", "database connections kept open now")
              .series()),
      m_reconnects(registry
                       .counter("zelhost_database_reconnects_total",
                                "database connections made anew after one was lost")
                       .series()) {}

void CZelDatabaseMetrics::transactionEnded(bool committed) noexcept {
    (committed ? m_commits : m_rollbacks).add();
}

// Time is added on every call, a wait only when started is set: one wait reported as pauses of 10,
// 10 and 5 ms, started on the first, adds 1 and 0.025 s.
void CZelDatabaseMetrics::lockWaited(bool started, std::chrono::nanoseconds paused) noexcept {
    if (started)
        m_lockWaits.add();
    m_lockWaitSeconds.add(std::chrono::duration<double>(paused).count());
}

void CZelDatabaseMetrics::connectionOpened() noexcept {
    m_connections.add(1.0);
}

// Must pair with an earlier connectionOpened(), or the gauge drifts from the connections really
// open.
void CZelDatabaseMetrics::connectionClosed() noexcept {
    m_connections.add(-1.0);
}

// Leaves the gauge alone: it moves only through connectionOpened() and connectionClosed().
void CZelDatabaseMetrics::reconnected() noexcept {
    m_reconnects.add();
}

}  // namespace nxzel::host
