#include "line_picture.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace subtext::local_ocr {
namespace {

// The cut around the detector's box, as shares of the line's height: the detector's boxes end
// at the strokes, and accents, descenders and closing marks reach a little beyond them.
constexpr double kSideMargin = 0.4;
constexpr double kTopMargin = 0.25;
// Colours are told apart in bins this wide in OpenCV's 8-bit Lab: lightness, then a and b.
constexpr int kLightnessBin = 32;
constexpr int kHueBin = 16;
// Subtitles are drawn in light colours (white, yellow, pale ones): of the colours at least this
// light (of 255), the one most in excess in the line is the text's, not its darker outline or
// shadow, which are about as frequent.
constexpr int kLightText = 128;
// Colour distances (CIE76 in OpenCV's 8-bit Lab) beyond this are never the text's, whatever
// Otsu's method says: a pale scene beside white text otherwise moves the threshold into it.
constexpr double kMostDistance = 40;
// White pixels around the line, as Tesseract expects a page margin.
constexpr int kBorder = 12;
constexpr int kFinerScale = 2;  // the text's pixels are told at this many times the size
// The element that takes the scene away from the light strokes, as a share of the line's
// height: wider than any stroke, narrower than most of the scene's light patches (0.22 and 0.5
// read Korean over photographs worse).
constexpr double kStrokeElement = 0.33;

// without_bare_pieces: pieces at least this share of the line high are letters, whose ring
// tells whether the line is outlined. The ring looked at around a piece reaches this share of
// the line's height beyond its edge (within an outline's width, about 0.07). A line is outlined
// when at least kOutlinedLine of its letters' ring, above them and below them alike, lies
// within kOutlineDistance (CIE76, 8-bit Lab) of the ring's commonest colour, and less than
// kSceneAsOutline of a ring beyond the outline does (else that colour is a calm scene's); a
// piece of an outlined line is bare when less than kBarePiece of its own ring does (the marks
// of outlined lines over calm scenes score 0.6 and more, most of them 0.9).
constexpr double kLetterHeight = 0.4;
constexpr double kRingReach = 0.05;
constexpr double kOutlineDistance = 30;
constexpr double kOutlinedLine = 0.7;
constexpr double kBarePiece = 0.5;
// The ring leaves out this many pixels next to the text, where its edge blends into the outline.
constexpr int kBlend = 2;
constexpr double kSceneAsOutline = 0.5;

// glyph_extent looks for a glyph this many times its box's height around the box, and joins
// the glyph's parts that lie this share of its size apart.
constexpr int kGlyphReach = 2;
constexpr double kStrokeGap = 0.4;

// Otsu's threshold over the values of `distance` (8-bit) below 255, those near enough to the
// text's colour to be the text or a pale scene beside it: the outline and dark scenes (255)
// would put it between them and everything light.
int near_threshold(const cv::Mat& distance) {
  std::vector<double> histogram(255, 0);
  for (int y = 0; y < distance.rows; ++y) {
    const uchar* row = distance.ptr<uchar>(y);
    for (int x = 0; x < distance.cols; ++x) {
      if (row[x] < 255) histogram[row[x]] += 1;
    }
  }
  double total = 0, sum = 0;
  for (int v = 0; v < 255; ++v) {
    total += histogram[v];
    sum += v * histogram[v];
  }
  double below = 0, below_sum = 0, best = -1;
  int threshold = 254;
  for (int v = 0; v < 254; ++v) {
    below += histogram[v];
    below_sum += v * histogram[v];
    const double above = total - below;
    if (below == 0 || above == 0) continue;
    const double gap = below_sum / below - (sum - below_sum) / above;
    const double between = below * above * gap * gap;
    if (between > best) {
      best = between;
      threshold = v;
    }
  }
  return threshold;
}

int bin_of(const cv::Vec3b& lab) {
  constexpr int kHues = 256 / kHueBin;
  // Hue bins are centred on grey (128), so that white and black fall in one bin each.
  auto hue = [](int value) { return std::min(kHues - 1, (value + kHueBin / 2) / kHueBin); };
  return (lab[0] / kLightnessBin * kHues + hue(lab[1])) * kHues + hue(lab[2]);
}

// The colour of a line's text, in 8-bit Lab: the line's own colour, the light one most in excess
// in its box `core` over the margin of `lab` around it (the scene), or the most frequent light
// colour of the box when the picture has no margin. The mean of the box's pixels in that
// colour's bin.
cv::Scalar text_colour(const cv::Mat& lab, const cv::Rect& core) {
  constexpr int kBins = (256 / kLightnessBin) * (256 / kHueBin) * (256 / kHueBin);
  std::vector<double> inside(kBins, 0), around(kBins, 0);
  for (int y = 0; y < lab.rows; ++y) {
    const bool rows_in = y >= core.y && y < core.br().y;
    const cv::Vec3b* row = lab.ptr<cv::Vec3b>(y);
    for (int x = 0; x < lab.cols; ++x) {
      const bool in = rows_in && x >= core.x && x < core.br().x;
      (in ? inside : around)[bin_of(row[x])] += 1;
    }
  }
  const double inside_area = core.area();
  const double around_area = static_cast<double>(lab.total()) - inside_area;
  // Bins go from dark to light: the light ones are the last.
  const int first_light = kLightText / kLightnessBin * (256 / kHueBin) * (256 / kHueBin);
  int chosen = first_light;
  double most = -1;
  for (int b = first_light; b < kBins; ++b) {
    const double excess = inside[b] / inside_area - (around_area > 0 ? around[b] / around_area : 0);
    if (excess > most) {
      most = excess;
      chosen = b;
    }
  }
  cv::Scalar sum(0, 0, 0);
  int count = 0;
  for (int y = core.y; y < core.br().y; ++y) {
    const cv::Vec3b* row = lab.ptr<cv::Vec3b>(y);
    for (int x = core.x; x < core.br().x; ++x) {
      if (bin_of(row[x]) != chosen) continue;
      sum += cv::Scalar(row[x][0], row[x][1], row[x][2]);
      ++count;
    }
  }
  return count > 0 ? sum / count : cv::Scalar(255, 128, 128);
}

// The pixels of `ring` (8-bit mask) in `lab`, as 3-channel float rows.
std::vector<cv::Vec3f> ring_colours(const cv::Mat& lab, const cv::Mat& ring) {
  std::vector<cv::Vec3f> colours;
  for (int y = 0; y < ring.rows; ++y) {
    const uchar* in = ring.ptr<uchar>(y);
    const cv::Vec3b* row = lab.ptr<cv::Vec3b>(y);
    for (int x = 0; x < ring.cols; ++x) {
      if (in[x] != 0) colours.emplace_back(row[x][0], row[x][1], row[x][2]);
    }
  }
  return colours;
}

// The share of `colours` within kOutlineDistance of `outline`.
double share_near(const std::vector<cv::Vec3f>& colours, const cv::Vec3f& outline) {
  if (colours.empty()) return 0;
  int near = 0;
  for (const cv::Vec3f& c : colours) near += cv::norm(c - outline) <= kOutlineDistance ? 1 : 0;
  return double(near) / colours.size();
}

// The commonest colour of `colours` (the mean of its bin), as text_colour finds the text's.
cv::Vec3f commonest(const std::vector<cv::Vec3f>& colours) {
  constexpr int kBins = (256 / kLightnessBin) * (256 / kHueBin) * (256 / kHueBin);
  std::vector<int> counts(kBins, 0);
  auto bin = [](const cv::Vec3f& c) { return bin_of(cv::Vec3b(c[0], c[1], c[2])); };
  for (const cv::Vec3f& c : colours) ++counts[bin(c)];
  const int chosen = int(std::max_element(counts.begin(), counts.end()) - counts.begin());
  cv::Vec3f sum(0, 0, 0);
  for (const cv::Vec3f& c : colours) {
    if (bin(c) == chosen) sum += c;
  }
  return counts[chosen] > 0 ? sum / counts[chosen] : sum;
}

}  // namespace

cv::Mat without_bare_pieces(const cv::Mat& bgr, const cv::Mat& text, const cv::Rect& line) {
  if (text.empty() || line.height <= 0) return text.clone();
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(text, labels, stats, centroids, 8, CV_32S);
  const int letter_height = static_cast<int>(line.height * kLetterHeight);
  std::vector<uchar> is_letter(count, 0);
  for (int i = 1; i < count; ++i) {
    is_letter[i] = stats.at<int>(i, cv::CC_STAT_HEIGHT) >= letter_height ? 255 : 0;
  }
  cv::Mat letters(text.size(), CV_8U);
  for (int y = 0; y < text.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    uchar* out = letters.ptr<uchar>(y);
    for (int x = 0; x < text.cols; ++x) out[x] = is_letter[row[x]];
  }
  if (cv::countNonZero(letters) == 0) return text.clone();

  const int reach = std::max(2, static_cast<int>(std::lround(line.height * kRingReach)));
  const cv::Mat disc = cv::getStructuringElement(
      cv::MORPH_ELLIPSE, cv::Size(2 * (reach + kBlend) + 1, 2 * (reach + kBlend) + 1));
  cv::Mat not_text;
  cv::dilate(
      text, not_text,
      cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * kBlend + 1, 2 * kBlend + 1)));
  not_text = ~not_text;
  cv::Mat lab;
  cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
  cv::Mat ring;
  cv::dilate(letters, ring, disc);
  ring &= not_text;
  // An outline surrounds the letters above and below; a soft shadow lies below them only.
  const cv::Mat column = cv::Mat::ones(reach + kBlend + 1, 1, CV_8U);
  cv::Mat above, below;
  cv::dilate(letters, above, column, cv::Point(0, 0));
  cv::dilate(letters, below, column, cv::Point(0, column.rows - 1));
  const cv::Vec3f outline = commonest(ring_colours(lab, ring));
  const double share_above = share_near(ring_colours(lab, ring & above & ~below), outline);
  const double share_below = share_near(ring_colours(lab, ring & below & ~above), outline);
  // Beyond the outline lies the scene: a ring of the scene's colour, a calm one, is no outline.
  cv::Mat far, nearer;
  cv::dilate(letters, far, disc, cv::Point(-1, -1), 3);
  cv::dilate(letters, nearer, disc, cv::Point(-1, -1), 2);
  const double share_far = share_near(ring_colours(lab, far & ~nearer & not_text), outline);
  if (std::min(share_above, share_below) < kOutlinedLine || share_far > kSceneAsOutline) {
    return text.clone();
  }

  cv::Mat kept = text.clone();
  const cv::Rect whole(0, 0, text.cols, text.rows);
  // Every piece, letters too: a sliver of the scene between two outlines can be a letter high.
  for (int i = 1; i < count; ++i) {
    const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                       stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    const int grow = reach + kBlend;
    const cv::Rect around =
        cv::Rect(box.x - grow, box.y - grow, box.width + 2 * grow, box.height + 2 * grow) & whole;
    const cv::Mat piece = labels(around) == i;
    cv::Mat piece_ring;
    cv::dilate(piece, piece_ring, disc);
    const std::vector<cv::Vec3f> colours = ring_colours(lab(around), piece_ring & not_text(around));
    if (share_near(colours, outline) < kBarePiece) kept(around).setTo(0, piece);
  }
  return kept;
}

cv::Mat text_pixels(const cv::Mat& bgr, const cv::Rect& line) {
  const cv::Rect core = line & cv::Rect(0, 0, bgr.cols, bgr.rows);
  if (core.empty()) return {};
  cv::Mat lab;
  cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);

  const cv::Scalar colour = text_colour(lab, core);

  // Each pixel's distance from that colour, and the threshold between near and far.
  cv::Mat lab_f;
  lab.convertTo(lab_f, CV_32FC3);
  cv::Mat difference = lab_f - colour;
  cv::Mat squared;
  cv::multiply(difference, difference, squared);
  cv::Mat distance;
  cv::transform(squared, distance, cv::Matx13f(1, 1, 1));
  cv::sqrt(distance, distance);
  cv::Mat distance_8u;
  distance.convertTo(distance_8u, CV_8U, 255.0 / (2 * kMostDistance));  // 255 at twice the most
  const cv::Mat text = distance_8u <= std::min(near_threshold(distance_8u(core)), 255 / 2);

  // Pieces that are not glyphs: taller than the line, or running out of the margin above or
  // below it (the scene continues there).
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(text, labels, stats, centroids, 8, CV_32S);
  std::vector<uchar> keep(count, 0);
  for (int i = 1; i < count; ++i) {
    const int y = stats.at<int>(i, cv::CC_STAT_TOP);
    const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    const bool too_tall = h > core.height * 1.2;
    const bool runs_out = (y == 0 && core.y > 0) || (y + h == text.rows && core.br().y < text.rows);
    keep[i] = !too_tall && !runs_out ? 255 : 0;
  }
  cv::Mat glyphs(text.size(), CV_8U);
  for (int y = 0; y < text.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    uchar* out = glyphs.ptr<uchar>(y);
    for (int x = 0; x < text.cols; ++x) out[x] = keep[row[x]];
  }
  return glyphs;
}

cv::Mat line_picture(const cv::Mat& bgr, const cv::Rect& line, LineLook look) {
  const cv::Rect whole(0, 0, bgr.cols, bgr.rows);
  const cv::Rect box = line & whole;
  if (box.height < 6 || box.width < 4) return {};
  const int side = static_cast<int>(box.height * kSideMargin);
  const int top = static_cast<int>(box.height * kTopMargin);
  const cv::Rect cut =
      cv::Rect(box.x - side, box.y - top, box.width + 2 * side, box.height + 2 * top) & whole;
  cv::Mat picture;
  double scale = double(kLineHeight) / box.height;
  if (look == LineLook::kLightStrokes) {
    // A white top-hat keeps what is lighter than its surroundings and narrower than the
    // element, the strokes, and takes away the scene's slow changes of light, which leave
    // Tesseract's own threshold no level that holds along the line.
    cv::cvtColor(bgr(cut), picture, cv::COLOR_BGR2GRAY);
    const int size = std::max(3, static_cast<int>(box.height * kStrokeElement) | 1);
    cv::morphologyEx(picture, picture, cv::MORPH_TOPHAT,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(size, size)));
    cv::normalize(picture, picture, 0, 255, cv::NORM_MINMAX);
  } else {
    // Told apart at twice the size: the light strokes between a dense glyph's outlines (kanji,
    // hangul at 720p) are a pixel or two wide, and at the picture's own size the threshold
    // cuts them or merges them with the outline.
    cv::Mat larger;
    cv::resize(bgr(cut), larger, cv::Size(), kFinerScale, kFinerScale, cv::INTER_CUBIC);
    const cv::Rect at = box - cut.tl();
    const cv::Rect finer(at.x * kFinerScale, at.y * kFinerScale, at.width * kFinerScale,
                         at.height * kFinerScale);
    picture = without_bare_pieces(larger, text_pixels(larger, finer), finer);
    scale /= kFinerScale;
  }
  picture = ~picture;
  // Scaled with area averaging, so that the strokes keep soft edges, which the line
  // recogniser was trained on.
  cv::resize(picture, picture, cv::Size(), scale, scale,
             scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::copyMakeBorder(picture, picture, kBorder, kBorder, kBorder, kBorder, cv::BORDER_CONSTANT,
                     cv::Scalar(255));
  return picture;
}

cv::Rect glyph_extent(const cv::Mat& bgr, const cv::Rect& piece) {
  const cv::Rect whole(0, 0, bgr.cols, bgr.rows);
  const cv::Rect box = piece & whole;
  if (box.empty()) return {};
  const int reach = kGlyphReach * box.height;
  const cv::Rect around =
      cv::Rect(box.x - reach, box.y - reach, box.width + 2 * reach, box.height + 2 * reach) & whole;
  // The text's colour is looked for in the box grown by its height, so that the strokes of
  // the glyph outside the box are not taken for pieces taller than the line.
  const int h = box.height;
  const cv::Rect grown =
      (cv::Rect(box.x - h, box.y - h, box.width + 2 * h, box.height + 2 * h) & around) -
      around.tl();
  const cv::Mat text = text_pixels(bgr(around), grown);
  if (text.empty()) return {};
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(text, labels, stats, centroids, 8, CV_32S);
  std::vector<cv::Rect> parts;
  for (int i = 1; i < count; ++i) {
    parts.emplace_back(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                       stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
  }
  // The parts touching the box, then the parts near those: a character's strokes are apart
  // (口 beside 因 above 心), a gap of a stroke or two.
  cv::Rect extent;
  cv::Rect reached = box - around.tl();
  for (bool grew = true; grew;) {
    grew = false;
    for (const cv::Rect& part : parts) {
      if ((part & reached).empty() || (part | extent) == extent) continue;
      extent |= part;
      grew = true;
    }
    const int gap =
        std::max(3, static_cast<int>(kStrokeGap * std::max(extent.width, extent.height)));
    reached =
        cv::Rect(extent.x - gap, extent.y - gap, extent.width + 2 * gap, extent.height + 2 * gap);
  }
  return extent.empty() ? extent : extent + around.tl();
}

}  // namespace subtext::local_ocr
