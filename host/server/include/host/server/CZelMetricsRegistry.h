// Counters, gauges and histograms with labels, and their Prometheus text exposition (format 0.0.4).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nxzel::host {

// One series of a counter: only goes up. Any thread may call.
class CZelMetricCounter {
  public:
    void add(double amount = 1.0) noexcept { m_value.fetch_add(amount, std::memory_order_relaxed); }
    double value() const noexcept { return m_value.load(std::memory_order_relaxed); }

  private:
    std::atomic<double> m_value{0.0};
};

// One series of a gauge: set, or moved up and down. Any thread may call.
class CZelMetricGauge {
  public:
    void set(double value) noexcept { m_value.store(value, std::memory_order_relaxed); }
    void add(double amount) noexcept { m_value.fetch_add(amount, std::memory_order_relaxed); }
    double value() const noexcept { return m_value.load(std::memory_order_relaxed); }

  private:
    std::atomic<double> m_value{0.0};
};

// One series of a histogram over fixed upper bounds. Any thread may call.
class CZelMetricHistogram {
  public:
    explicit CZelMetricHistogram(std::vector<double> bounds);
    void observe(double value) noexcept;
    const std::vector<double>& bounds() const noexcept { return m_bounds; }
    // The count of observations at or below each bound (not cumulated), and
    // of those above every bound last.
    std::vector<std::uint64_t> bucketCounts() const;
    double sum() const noexcept { return m_sum.load(std::memory_order_relaxed); }

  private:
    std::vector<double> m_bounds;
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_counts;
    std::atomic<double> m_sum{0.0};
};

// A metric and its series, one per set of label values. A series, once
// made, lives as long as the registry, so a caller may keep the reference
// that series() returns and update it without a lookup. Any thread may call.
template <class TSeries>
class CZelMetricFamily {
  public:
    // The series of these label values, one per label name in the order the
    // family was made with. Throws std::invalid_argument for a wrong count.
    TSeries& series(const std::vector<std::string>& labelValues = {});

  private:
    friend class CZelMetricsRegistry;
    CZelMetricFamily(std::string name, std::string help, std::vector<std::string> labelNames,
                     std::vector<double> bounds)
        : m_name(std::move(name)),
          m_help(std::move(help)),
          m_labelNames(std::move(labelNames)),
          m_bounds(std::move(bounds)) {}
    std::string m_name;
    std::string m_help;
    std::vector<std::string> m_labelNames;
    std::vector<double> m_bounds;  // histograms only
    mutable std::mutex m_mutex;
    std::map<std::vector<std::string>, std::unique_ptr<TSeries>> m_series;
};

// The registry that a server shows on /metrics and that every part of the
// process registers its metrics into. Registering a name again with the
// same kind, labels (and bounds) gives the family already made; with others,
// or with a name or label name that the format does not allow, throws
// std::invalid_argument. Families live as long as the registry. Any thread
// may call.
class CZelMetricsRegistry {
  public:
    CZelMetricsRegistry();
    ~CZelMetricsRegistry();
    CZelMetricsRegistry(const CZelMetricsRegistry&) = delete;
    CZelMetricsRegistry& operator=(const CZelMetricsRegistry&) = delete;

    CZelMetricFamily<CZelMetricCounter>& counter(const std::string& name, const std::string& help,
                                                 const std::vector<std::string>& labelNames = {});
    CZelMetricFamily<CZelMetricGauge>& gauge(const std::string& name, const std::string& help,
                                             const std::vector<std::string>& labelNames = {});
    // bounds: the buckets' upper bounds, rising; +Inf is added by the format.
    CZelMetricFamily<CZelMetricHistogram>& histogram(const std::string& name,
                                                     const std::string& help,
                                                     const std::vector<std::string>& labelNames,
                                                     const std::vector<double>& bounds);

    // Every family in name order, in the text exposition format 0.0.4.
    std::string exposition() const;

    // Seconds, for latencies from a quarter millisecond to a minute.
    static const std::vector<double>& latencyBounds();

  private:
    struct CZelEntry;
    CZelEntry& entry(const std::string& name, const std::string& help, int kind,
                     const std::vector<std::string>& labelNames, const std::vector<double>& bounds);
    mutable std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<CZelEntry>> m_entries;
};

// A label value or help text as the text format writes it: backslash, double
// quote (label values only) and line feed escaped.
std::string zelMetricLabelValue(std::string_view value);

}  // namespace nxzel::host
