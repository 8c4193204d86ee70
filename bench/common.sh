# Shared by the benchmark scripts (sourced): medians and the words of their closing line, which
# gives each ratio against its anchor with its target, so that a reader sees at a glance whether
# it holds. A ratio is judged as it is printed, to two decimals.

# The median of the numbers on standard input, one a line.
median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# ratio_text LABEL VALUE ANCHOR TARGET: "LABEL: ratio 0.82 × (target ≤ 0.5): not met".
ratio_text() {
    awk -v l="$1" -v v="$2" -v a="$3" -v t="$4" 'BEGIN {
        r = sprintf("%.2f", v / a) + 0
        printf "%s: ratio %.2f × (target ≤ %s): %s", l, r, t, (r <= t + 0 ? "met" : "not met") }'
}

# peak_text LABEL KIB LIMIT_MB: "LABEL: peak 13.8 MB (target < 64 MB): met".
peak_text() {
    awk -v l="$1" -v k="$2" -v m="$3" 'BEGIN {
        mb = k / 1024
        printf "%s: peak %.1f MB (target < %s MB): %s", l, mb, m, (mb < m + 0 ? "met" : "not met") }'
}
