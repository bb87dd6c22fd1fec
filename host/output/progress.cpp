// SPDX-License-Identifier: BSD-2-Clause
#include "host/output/progress.h"

#include "platform/processor_count.h"

namespace zrdec {

int ModuleWorkerCount() { return static_cast<int>(zr::WorkerPoolSize(zr::ProcessorCount())); }

std::string ProgressText(uint64_t frames, uint64_t done, uint64_t total, double seconds) {
    char text[128];
    if (total == 0) {
        snprintf(text, sizeof text, "frames %llu  %.1f MB read  %.0f fps",
                 static_cast<unsigned long long>(frames), done / 1e6,
                 seconds > 0 ? frames / seconds : 0.0);
        return text;
    }
    int percent = total ? static_cast<int>(done * 100 / total) : 0;
    double fps = seconds > 0 ? frames / seconds : 0;
    snprintf(text, sizeof text, "frames %llu  %3d%% of %.1f MB  %.0f fps",
             static_cast<unsigned long long>(frames), percent > 100 ? 100 : percent, total / 1e6,
             fps);
    return text;
}

std::string SummaryText(const PictureCounts& c, uint64_t written, uint64_t skipped_bytes,
                        double seconds, int workers, const std::string& damage) {
    auto plural = [](uint64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    uint32_t fields = c.by_structure[1] + c.by_structure[2];
    std::string text = plural(written, "frame", "frames") + " written of " +
                       plural(c.frames, "frame", "frames") + " decoded (I " +
                       std::to_string(c.by_type[1]) + ", P " + std::to_string(c.by_type[2]) +
                       ", B " + std::to_string(c.by_type[3]);
    if (c.by_type[4])
        text += ", D " + std::to_string(c.by_type[4]);
    text += " pictures";
    if (c.skipped_b)
        text += "; " + plural(c.skipped_b, "B frame", "B frames") + " skipped";
    if (c.parsed_only)
        text += "; the " + plural(c.parsed_only, "picture", "pictures") +
                " before the start parsed, not decoded";
    text += "), " + plural(fields, "field picture", "field pictures") + ", " +
            plural(c.sequences, "sequence header", "sequence headers");
    if (c.size_changes)
        text += " (" + plural(c.size_changes, "size change", "size changes") + ")";
    if (skipped_bytes)
        text += ", " + plural(skipped_bytes, "damaged byte", "damaged bytes") + " skipped";
    char tail[96];
    snprintf(tail, sizeof tail, ", %.2f s, %.0f fps, %d worker%s", seconds,
             seconds > 0 ? c.frames / seconds : 0.0, workers, workers == 1 ? "" : "s");
    return text + tail + (damage.empty() ? "" : "; " + damage);
}

std::string SkippedText(const std::string& name, const PictureCounts& c) {
    if (c.skipped_b == 0)
        return "";
    return name + ": skipped " + std::to_string(c.skipped_b) +
           (c.skipped_b == 1 ? " B frame" : " B frames") +
           " without a forward reference (open GOP or broken link); --keep-broken-b "
           "writes them";
}

ProgressLine::ProgressLine(FILE* to, bool enabled)
    : to_(to), enabled_(enabled), start_(std::chrono::steady_clock::now()), last_(start_) {}

double ProgressLine::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressLine::Update(uint64_t frames, uint64_t done, uint64_t total) {
    if (!enabled_)
        return;
    auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(250))
        return;
    last_ = now;
    shown_ = true;
    fprintf(to_, "\r%s\033[K", ProgressText(frames, done, total, Seconds()).c_str());
    fflush(to_);
}

void ProgressLine::Clear() {
    if (shown_)
        fputs("\r\033[K", to_);
    shown_ = false;
}

}  // namespace zrdec
