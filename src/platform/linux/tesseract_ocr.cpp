#include "platform/linux/tesseract_ocr.h"

#include <dlfcn.h>
#include <tesseract/capi.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "base/log.h"

namespace korva::platform::linux_impl {

namespace {

constexpr std::string_view kTarget = "korva_app_lib::platform::ocr";

// Screen text is drawn for about 96 dots an inch; telling the engine so keeps
// it from guessing (and warning) on every picture.
constexpr int kScreenResolution = 96;

struct LanguageName {
  std::string_view tag;  // lower-case primary subtag, or language-script
  std::string_view data;
};

constexpr std::array<LanguageName, 34> kLanguages{{
    {"en", "eng"},     {"de", "deu"},     {"fr", "fra"},     {"es", "spa"},     {"it", "ita"},
    {"pt", "por"},     {"nl", "nld"},     {"sv", "swe"},     {"da", "dan"},     {"nb", "nor"},
    {"no", "nor"},     {"fi", "fin"},     {"pl", "pol"},     {"cs", "ces"},     {"sk", "slk"},
    {"hu", "hun"},     {"ro", "ron"},     {"tr", "tur"},     {"el", "ell"},     {"ru", "rus"},
    {"uk", "ukr"},     {"bg", "bul"},     {"ar", "ara"},     {"he", "heb"},     {"hi", "hin"},
    {"th", "tha"},     {"vi", "vie"},     {"id", "ind"},     {"ja", "jpn"},     {"ko", "kor"},
    {"zh-hans", "chi_sim"}, {"zh-hant", "chi_tra"}, {"zh", "chi_sim"}, {"ca", "cat"},
}};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// What the monitor's stop check reads.
struct StopState {
  const std::function<bool()>* stop = nullptr;
  bool stopped = false;
};

bool should_cancel(void* state, int) {
  auto* s = static_cast<StopState*>(state);
  try {
    if (!s->stopped && (*s->stop)()) s->stopped = true;
  } catch (...) {
    // A failing check cannot be answered; stopping is the safe reading.
    s->stopped = true;
  }
  return s->stopped;
}

// The engine parallelises with OpenMP, whose idle workers spin while they wait for work: on a
// busy desktop one screen's recognition then takes many times longer than on a single thread
// (a minute instead of seconds under a parallel build). The thread count is an OpenMP setting of
// the calling thread, so the thread that recognises asks for one thread for itself. OpenMP is in
// the process already (the resampler and the engine link it); without it there is nothing to set.
void recognise_on_this_thread_only() {
  using SetThreadCount = void (*)(int);
  void* symbol = dlsym(RTLD_DEFAULT, "omp_set_num_threads");
  if (symbol == nullptr) {
    if (void* openmp = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
      symbol = dlsym(openmp, "omp_set_num_threads");
      dlclose(openmp);
    }
  }
  if (symbol != nullptr) reinterpret_cast<SetThreadCount>(symbol)(1);
}

std::optional<std::string> take_text(char* text) {
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  TessDeleteText(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class TesseractEngine final : public OcrEngine {
 public:
  explicit TesseractEngine(TessBaseAPI* api) : api_(api) {}
  ~TesseractEngine() override {
    TessBaseAPIEnd(api_);
    TessBaseAPIDelete(api_);
  }
  TesseractEngine(const TesseractEngine&) = delete;
  TesseractEngine& operator=(const TesseractEngine&) = delete;

  std::optional<std::uint32_t> max_image_dimension() override { return kTesseractMaxDimension; }

  std::expected<std::vector<std::optional<OcrLine>>, OcrError> recognize(const BgraImage& image,
                                                                         const std::function<bool()>& stop) override {
    if (image.width == 0 || image.height == 0 || image.width > kTesseractMaxDimension ||
        image.height > kTesseractMaxDimension ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
      return std::unexpected(OcrError{"SetImage", "the picture's size is not one the engine takes"});
    // Grey levels: a quarter of the bytes, and what the engine makes of
    // colour pictures first anyway.
    std::vector<unsigned char> grey(static_cast<std::size_t>(image.width) * image.height);
    for (std::size_t i = 0; i < grey.size(); ++i) {
      const std::uint8_t* p = image.pixels.data() + i * 4;
      grey[i] = static_cast<unsigned char>((29u * p[0] + 150u * p[1] + 77u * p[2]) >> 8);
    }
    TessBaseAPISetImage(api_, grey.data(), static_cast<int>(image.width), static_cast<int>(image.height), 1,
                        static_cast<int>(image.width));
    TessBaseAPISetSourceResolution(api_, kScreenResolution);

    ETEXT_DESC* monitor = TessMonitorCreate();
    if (monitor == nullptr) return std::unexpected(OcrError{"TessMonitorCreate", "no monitor was made"});
    StopState state{&stop, false};
    TessMonitorSetCancelFunc(monitor, should_cancel);
    TessMonitorSetCancelThis(monitor, &state);
    recognise_on_this_thread_only();
    const int status = TessBaseAPIRecognize(api_, monitor);
    TessMonitorDelete(monitor);
    if (state.stopped) return std::unexpected(OcrError{"Recognize", "stopped: the read's time is up"});
    if (status != 0) return std::unexpected(OcrError{"Recognize", "the engine could not read the picture"});

    std::vector<std::optional<OcrLine>> lines;
    TessResultIterator* it = TessBaseAPIGetIterator(api_);
    if (it == nullptr) return lines;  // nothing was found on the page
    TessPageIterator* page = TessResultIteratorGetPageIterator(it);
    do {
      if (lines.empty() || TessPageIteratorIsAtBeginningOf(page, tesseract::RIL_TEXTLINE)) {
        OcrLine line;
        line.text = take_text(TessResultIteratorGetUTF8Text(it, tesseract::RIL_TEXTLINE));
        line.words.emplace();
        lines.emplace_back(std::move(line));
      }
      int left = 0, top = 0, right = 0, bottom = 0;
      std::optional<OcrWordBox> box;
      if (TessPageIteratorBoundingBox(page, tesseract::RIL_WORD, &left, &top, &right, &bottom))
        box = OcrWordBox{static_cast<float>(left), static_cast<float>(top), static_cast<float>(right - left),
                         static_cast<float>(bottom - top)};
      lines.back()->words->push_back(box);
    } while (TessResultIteratorNext(it, tesseract::RIL_WORD));
    TessResultIteratorDelete(it);
    return lines;
  }

 private:
  TessBaseAPI* api_;
};

}  // namespace

std::optional<std::string> tesseract_language(std::string_view tag) {
  const std::string lower = lower_ascii(tag);
  // The language with its script first ("zh-hant-tw" → "zh-hant"), then the language.
  const std::size_t first = lower.find_first_of("-_");
  const std::string language = lower.substr(0, first);
  if (first != std::string::npos) {
    const std::size_t second = lower.find_first_of("-_", first + 1);
    const std::string script = lower.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    for (const LanguageName& l : kLanguages)
      if (l.tag == language + "-" + script) return std::string(l.data);
    // Traditional characters where the region writes them.
    if (language == "zh" && (script == "tw" || script == "hk" || script == "mo")) return std::string("chi_tra");
  }
  for (const LanguageName& l : kLanguages)
    if (l.tag == language) return std::string(l.data);
  return std::nullopt;
}

TesseractOcr::TesseractOcr(LanguageSource languages, std::string data_dir)
    : languages_(std::move(languages)), data_dir_(std::move(data_dir)) {}

std::unique_ptr<OcrEngine> TesseractOcr::engine_for_profile_languages() {
  std::vector<std::string> tried;
  for (const std::string& tag : languages_()) {
    std::optional<std::string> data = tesseract_language(tag);
    if (!data || std::find(tried.begin(), tried.end(), *data) != tried.end()) continue;
    tried.push_back(*data);
    TessBaseAPI* api = TessBaseAPICreate();
    if (api == nullptr) {
      log::warn(kTarget, "the text recogniser cannot be loaded");
      return nullptr;
    }
    // Quiet: the engine writes its complaints to standard error otherwise.
    TessBaseAPISetVariable(api, "debug_file", "/dev/null");
    if (TessBaseAPIInit3(api, data_dir_.empty() ? nullptr : data_dir_.c_str(), data->c_str()) == 0) {
      TessBaseAPISetPageSegMode(api, tesseract::PSM_SPARSE_TEXT);
      return std::make_unique<TesseractEngine>(api);
    }
    TessBaseAPIEnd(api);
    TessBaseAPIDelete(api);
  }
  return nullptr;
}

}  // namespace korva::platform::linux_impl
