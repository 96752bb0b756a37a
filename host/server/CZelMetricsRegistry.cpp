// The metrics registry and its Prometheus text exposition.
#include "host/server/CZelMetricsRegistry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <variant>

namespace nxzel::host {

namespace {

// Keeps named families of counters, gauges and histograms and writes them all as Prometheus text.
// A caller registers a family through the registry, asks it for the series of some label values,
// and updates that series; exposition later walks families and series in turn. One mutex guards
// the registry's map and each family has its own for its series, while histogram observations use
// atomics without a lock. Each kind is tied to one position in the entry's variant, so the
// enumerators, the emplace calls and the std::get calls must change together.
enum EZelKind { kCounter, kGauge, kHistogram };

// Digits are allowed except in first place, so "a2" passes and "2a" does not. A colon is valid in
// a metric name but not in a label, and labels starting with two underscores are refused because
// Prometheus reserves them.
bool validName(std::string_view name, bool label) {
    if (name.empty() || (label && name.starts_with("__")))
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (!label && c == ':');
        if (!letter && !(i > 0 && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

std::string number(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char buffer[64];
    // With no precision given, to_chars writes the shortest digits that read back as the same
    // double, so 0.1 stays "0.1", and it ignores the locale. That form fits well inside 64
    // characters, which is why the error code is not tested.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general);
    return std::string(buffer, result.ptr);
}

// Quotes stay as they are, unlike in zelMetricLabelValue, because help text is not written between
// quotes.
std::string escapeHelp(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// "{a="x",b="y"}" (with extra appended), or "" when there is no label.
std::string labelSet(const std::vector<std::string>& names, const std::vector<std::string>& values,
                     const std::string& extra = {}) {
    std::string out;
    // Reads values by the index of names, so both must have the same length; series() enforces
    // that before a key enters the map. With name a, value x and extra le="1" the result is
    // {a="x",le="1"}.
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += out.empty() ? "{" : ",";
        out += names[i] + "=\"" + zelMetricLabelValue(values[i]) + "\"";
    }
    if (!extra.empty())
        out += (out.empty() ? "{" : ",") + extra;
    if (!out.empty())
        out += "}";
    return out;
}

}  // namespace

std::string zelMetricLabelValue(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// There is one count more than there are bounds: the last takes the values above the highest
// bound. The size is read from m_bounds, not from the moved-from parameter, so m_bounds must be
// initialised before m_counts. The counts start at zero.
CZelMetricHistogram::CZelMetricHistogram(std::vector<double> bounds)
    : m_bounds(std::move(bounds)),
      m_counts(std::make_unique<std::atomic<std::uint64_t>[]>(m_bounds.size() + 1)) {}

void CZelMetricHistogram::observe(double value) noexcept {
    // Finds the first bound not below the value, so a bound belongs to its own bucket. With
    // latencyBounds(), 0.001 goes to index 2, 0.0011 to index 3, and 61 to index 17, the extra
    // one. The search needs the bounds in rising order, which entry() checks.
    const auto at = std::lower_bound(m_bounds.begin(), m_bounds.end(), value);
    m_counts[static_cast<std::size_t>(at - m_bounds.begin())].fetch_add(1,
                                                                        std::memory_order_relaxed);
    // The bucket and the sum are two separate relaxed updates, so a concurrent reader may see one
    // without the other.
    m_sum.fetch_add(value, std::memory_order_relaxed);
}

// Each count covers its own bucket only; exposition() adds them up. The loads are independent, so
// under concurrent observe() calls the result is not a snapshot of one moment.
std::vector<std::uint64_t> CZelMetricHistogram::bucketCounts() const {
    std::vector<std::uint64_t> counts(m_bounds.size() + 1);
    for (std::size_t i = 0; i < counts.size(); ++i)
        counts[i] = m_counts[i].load(std::memory_order_relaxed);
    return counts;
}

template <class TSeries>
TSeries& CZelMetricFamily<TSeries>::series(const std::vector<std::string>& labelValues) {
    // The values are matched to the label names by position, so their number must agree;
    // labelSet() depends on this.
    if (labelValues.size() != m_labelNames.size())
        throw std::invalid_argument("metric " + m_name + ": " +
                                    std::to_string(m_labelNames.size()) + " label values needed");
    const std::lock_guard lock(m_mutex);
    // Looking up unknown values inserts a null slot, which is filled below while the lock is still
    // held, so two threads asking for the same values get one series. The series lives behind a
    // pointer, so the returned reference stays valid when the map grows.
    auto& slot = m_series[labelValues];
    if (!slot) {
        // Only a histogram's constructor takes the bounds; the other two kinds are built without
        // arguments.
        if constexpr (std::is_same_v<TSeries, CZelMetricHistogram>)
            slot = std::make_unique<TSeries>(m_bounds);
        else
            slot = std::make_unique<TSeries>();
    }
    return *slot;
}

// The body of series() is in this source file, so the three kinds are instantiated here for
// callers elsewhere to link against. A new kind needs its own line.
template class CZelMetricFamily<CZelMetricCounter>;
template class CZelMetricFamily<CZelMetricGauge>;
template class CZelMetricFamily<CZelMetricHistogram>;

// Holds one registered family of whichever kind, together with the form it was registered in, so
// that a later registration under the same name can be compared with it.
struct CZelMetricsRegistry::CZelEntry {
    int m_nKind = kCounter;
    std::vector<std::string> m_labelNames;
    std::vector<double> m_bounds;
    std::variant<std::unique_ptr<CZelMetricFamily<CZelMetricCounter>>,
                 std::unique_ptr<CZelMetricFamily<CZelMetricGauge>>,
                 std::unique_ptr<CZelMetricFamily<CZelMetricHistogram>>>
        m_family;
};

CZelMetricsRegistry::CZelMetricsRegistry() = default;
CZelMetricsRegistry::~CZelMetricsRegistry() = default;

CZelMetricsRegistry::CZelEntry& CZelMetricsRegistry::entry(
    const std::string& name, const std::string& help, int kind,
    const std::vector<std::string>& labelNames, const std::vector<double>& bounds) {
    if (!validName(name, false))
        throw std::invalid_argument("not a metric name: " + name);
    for (const std::string& label : labelNames) {
        // A histogram may not use the label "le", because exposition() adds that label to every
        // bucket line itself.
        if (!validName(label, true) || (kind == kHistogram && label == "le")) {
            std::string why = "metric " + name;
            why += ": not a label name: ";
            why += label;
            throw std::invalid_argument(why);
        }
    }
    // observe() searches the bounds by bisection, which is only correct on sorted input. Empty
    // bounds pass and leave a single +Inf bucket.
    if (kind == kHistogram && !std::is_sorted(bounds.begin(), bounds.end()))
        throw std::invalid_argument("metric " + name + ": the bounds must rise");
    const std::lock_guard lock(m_mutex);
    // Registering a name again with the same kind, labels and bounds returns the existing family,
    // so callers can repeat the call instead of keeping the reference. The help text is not
    // compared: the first one stays.
    auto& slot = m_entries[name];
    if (slot) {
        if (slot->m_nKind != kind || slot->m_labelNames != labelNames || slot->m_bounds != bounds)
            throw std::invalid_argument("metric " + name + " is registered with another form");
        return *slot;
    }
    // The entry is filled in completely before it moves into the map's slot.
    auto made = std::make_unique<CZelEntry>();
    made->m_nKind = kind;
    made->m_labelNames = labelNames;
    made->m_bounds = bounds;
    if (kind == kCounter)
        made->m_family.emplace<0>(
            new CZelMetricFamily<CZelMetricCounter>(name, help, labelNames, {}));
    else if (kind == kGauge)
        made->m_family.emplace<1>(
            new CZelMetricFamily<CZelMetricGauge>(name, help, labelNames, {}));
    else
        made->m_family.emplace<2>(
            new CZelMetricFamily<CZelMetricHistogram>(name, help, labelNames, bounds));
    slot = std::move(made);
    return *slot;
}

CZelMetricFamily<CZelMetricCounter>& CZelMetricsRegistry::counter(
    const std::string& name, const std::string& help, const std::vector<std::string>& labelNames) {
    // entry() has already refused a name held by another kind, so the variant holds the family
    // asked for here. The registry's lock is released by now; only the reference is kept.
    return *std::get<0>(entry(name, help, kCounter, labelNames, {}).m_family);
}

CZelMetricFamily<CZelMetricGauge>& CZelMetricsRegistry::gauge(
    const std::string& name, const std::string& help, const std::vector<std::string>& labelNames) {
    return *std::get<1>(entry(name, help, kGauge, labelNames, {}).m_family);
}

CZelMetricFamily<CZelMetricHistogram>& CZelMetricsRegistry::histogram(
    const std::string& name, const std::string& help, const std::vector<std::string>& labelNames,
    const std::vector<double>& bounds) {
    return *std::get<2>(entry(name, help, kHistogram, labelNames, bounds).m_family);
}

// The list must stay in rising order. Changing it changes the form of each histogram registered
// with it.
const std::vector<double>& CZelMetricsRegistry::latencyBounds() {
    static const std::vector<double> bounds = {0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
                                               0.025,   0.05,   0.1,   0.25,   0.5,   1,
                                               2.5,     5,      10,    30,     60};
    return bounds;
}

std::string CZelMetricsRegistry::exposition() const {
    std::string out;
    // One sample line: name, labels, value.
    const auto sample = [&out](const std::string& name, std::string_view suffix,
                               const std::string& labels, const std::string& value) {
        out += name;
        out += suffix;
        out += labels;
        out += ' ';
        out += value;
        out += '\n';
    };
    // The registry's mutex is taken first and each family's mutex inside it. entry() and series()
    // take only one of the two, so no path locks them in the opposite order; new code must keep it
    // so.
    const std::lock_guard lock(m_mutex);
    for (const auto& each : m_entries) {
        const std::string& name = each.first;
        std::visit(
            [&](const auto& family) {
                // These two lines are written even for a family that has no series yet.
                out += "# HELP ";
                out += name;
                out += ' ';
                out += escapeHelp(family->m_help);
                out += "\n# TYPE ";
                out += name;
                // Held until the family's samples are written, so series() cannot add to the map
                // while it is walked. Updates to existing histograms go on meanwhile.
                const std::lock_guard seriesLock(family->m_mutex);
                using TFamily = std::decay_t<decltype(*family)>;
                if constexpr (std::is_same_v<TFamily, CZelMetricFamily<CZelMetricHistogram>>) {
                    out += " histogram\n";
                    for (const auto& [values, series] : family->m_series) {
                        const auto counts = series->bucketCounts();
                        std::uint64_t running = 0;
                        for (std::size_t i = 0; i < counts.size(); ++i) {
                            // Prometheus buckets are cumulative: own counts of 2, 1, 0 and 4 are
                            // written as 2, 3, 3 and 7.
                            running += counts[i];
                            std::string le = "le=\"";
                            le +=
                                i < series->bounds().size() ? number(series->bounds()[i]) : "+Inf";
                            le += '"';
                            sample(name, "_bucket", labelSet(family->m_labelNames, values, le),
                                   std::to_string(running));
                        }
                        // The sum and count lines carry the labels without le. The count is the
                        // running total of the same copied counts, so it equals the +Inf bucket
                        // even while other threads observe.
                        const std::string labels = labelSet(family->m_labelNames, values);
                        sample(name, "_sum", labels, number(series->sum()));
                        sample(name, "_count", labels, std::to_string(running));
                    }
                } else {
                    constexpr bool isCounter =
                        std::is_same_v<TFamily, CZelMetricFamily<CZelMetricCounter>>;
                    out += isCounter ? " counter\n" : " gauge\n";
                    for (const auto& [values, series] : family->m_series)
                        sample(name, "", labelSet(family->m_labelNames, values),
                               number(series->value()));
                }
            },
            each.second->m_family);
    }
    return out;
}

}  // namespace nxzel::host
