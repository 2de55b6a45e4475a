#include "zv_core/books/epub.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "zv_core/base/text.hpp"
#include "zv_core/formats/markup.hpp"
#include "zv_core/formats/package_path.hpp"
#include "zv_core/formats/regex.hpp"

namespace zv_core::epub {
namespace {

using book_text::BookChapter;

constexpr size_t kMaxChapters = 5000;
constexpr uint64_t kMaxBookUnits = 20000000;

Error not_epub() {
  return Error{"not-epub", "这不是 EPUB 电子书，或者它的结构不完整。"};
}

struct ManifestItem {
  std::string id;
  std::string path;
  std::string fragment;
  std::string media_type;
  std::string properties;
};

struct Manifest {
  std::vector<ManifestItem> items;
  std::unordered_map<std::string, size_t> by_id;
};

struct TocEntry {
  std::string path;
  std::string fragment;
  std::string label;
};

struct EpubPatterns {
  std::unique_ptr<const RE2> metadata, nav_property, nav, toc, a, rt, nav_map, ncx;
};

const EpubPatterns& patterns() {
  static const EpubPatterns built = [] {
    const std::string ws = "[" + std::string(formats::kWs) + "]*>";
    const std::string prefix(formats::kPrefix);
    const std::string attrs(formats::kAttrs);
    const auto ci = formats::ci_pattern;
    EpubPatterns p;
    // The metadata and navMap patterns capture their whole match.
    p.metadata = formats::build_regex("(<" + prefix + ci("metadata") + "\\b(?s:.)*?</" + prefix +
                                      ci("metadata") + ws + ")");
    p.nav_property = formats::build_regex("\\bnav\\b");
    p.nav = formats::build_regex("<[nN][aA][vV]\\b" + attrs + ">((?s:.)*?)</[nN][aA][vV]" + ws);
    p.toc = formats::build_regex("\\btoc\\b");
    p.a = formats::build_regex("<[aA]\\b" + attrs + ">((?s:.)*?)</[aA]" + ws);
    p.rt = formats::build_regex("<[rR][tT]\\b(?s:.)*?</[rR][tT]" + ws);
    p.nav_map = formats::build_regex("(<" + prefix + ci("navMap") + "\\b(?s:.)*</" + prefix +
                                     ci("navMap") + ws + ")");
    p.ncx =
        formats::build_regex("<" + prefix + ci("text") + "\\b[^>]*>((?s:.)*?)</" + prefix +
                             ci("text") + ws + "|<" + prefix + ci("content") + "\\b" + attrs + ">");
    return p;
  }();
  return built;
}

std::string_view piece(const re2::StringPiece& group) {
  return {group.data(), group.size()};
}

// The comment-free text of a part; absent stays absent.
Result<std::optional<std::string>> read_document(formats::PartSource& source,
                                                 std::string_view name) {
  Result<std::optional<std::string>> text = formats::read_part_text(source, name);
  if (text && *text) *text = formats::strip_comments(**text);
  return text;
}

Manifest read_manifest(std::string_view package, std::string_view folder) {
  Manifest manifest;
  for (std::string_view tag : formats::find_tags(package, "item")) {
    std::string id = formats::attr_value(tag, "id");
    const std::string href = formats::attr_value(tag, "href");
    if (id.empty() || href.empty()) continue;
    formats::PathRef ref = formats::resolve_path(href, folder);
    ManifestItem item{id, std::move(ref.path), std::move(ref.fragment),
                      formats::attr_value(tag, "media-type"),
                      formats::attr_value(tag, "properties")};
    const auto [at, inserted] = manifest.by_id.try_emplace(std::move(id), manifest.items.size());
    if (inserted) {
      manifest.items.push_back(std::move(item));
    } else {
      manifest.items[at->second] = std::move(item);
    }
  }
  return manifest;
}

std::vector<size_t> read_spine(std::string_view package, const Manifest& manifest) {
  std::vector<size_t> spine;
  for (std::string_view tag : formats::find_tags(package, "itemref")) {
    if (text::to_lower(formats::attr_value(tag, "linear")) == "no") continue;
    const auto found = manifest.by_id.find(formats::attr_value(tag, "idref"));
    if (found == manifest.by_id.end()) continue;
    if (manifest.items[found->second].media_type.rfind("image/", 0) == 0) continue;
    spine.push_back(found->second);
  }
  return spine;
}

std::vector<TocEntry> read_nav_toc(std::string_view nav_document, std::string_view folder) {
  const EpubPatterns& p = patterns();
  std::vector<std::string_view> navs;
  std::optional<size_t> chosen;
  formats::for_each_match(*p.nav, nav_document, [&](const std::vector<re2::StringPiece>& groups) {
    if (!chosen && RE2::PartialMatch(formats::attr_value(piece(groups[1]), "type"), *p.toc))
      chosen = navs.size();
    navs.push_back(piece(groups[2]));
  });
  std::vector<TocEntry> entries;
  if (navs.empty()) return entries;
  formats::for_each_match(
      *p.a, navs[chosen.value_or(0)], [&](const std::vector<re2::StringPiece>& groups) {
        formats::PathRef ref =
            formats::resolve_path(formats::attr_value(piece(groups[1]), "href"), folder);
        std::string content(piece(groups[2]));
        RE2::GlobalReplace(&content, *p.rt, "");
        std::string label = formats::inner_text(content);
        if (!ref.path.empty() && !label.empty())
          entries.push_back({std::move(ref.path), std::move(ref.fragment), std::move(label)});
      });
  return entries;
}

std::vector<TocEntry> read_ncx_toc(std::string_view ncx, std::string_view folder) {
  const EpubPatterns& p = patterns();
  re2::StringPiece nav_map;
  std::vector<TocEntry> entries;
  if (!RE2::PartialMatch(re2::StringPiece(ncx.data(), ncx.size()), *p.nav_map, &nav_map))
    return entries;
  std::optional<std::string> pending;
  formats::for_each_match(*p.ncx, piece(nav_map), [&](const std::vector<re2::StringPiece>& groups) {
    if (groups[1].data()) {
      pending = formats::inner_text(piece(groups[1]));
      return;
    }
    if (!pending) return;
    const std::string src = formats::attr_value(piece(groups[2]), "src");
    if (!src.empty() && !pending->empty()) {
      formats::PathRef ref = formats::resolve_path(src, folder);
      entries.push_back({std::move(ref.path), std::move(ref.fragment), std::move(*pending)});
    }
    pending.reset();
  });
  return entries;
}

void open_chapter(std::vector<BookChapter>& chapters, std::string title) {
  chapters.push_back({std::move(title), {}, {}});
}

void keep_chapters(std::vector<BookChapter>& chapters) {
  std::erase_if(chapters, [](const BookChapter& chapter) { return chapter.paras.empty(); });
  if (chapters.size() > kMaxChapters) chapters.resize(kMaxChapters);
}

bool any_visible_text(const std::vector<BookChapter>& chapters) {
  return std::any_of(chapters.begin(), chapters.end(), [](const BookChapter& chapter) {
    return std::any_of(chapter.paras.begin(), chapter.paras.end(),
                       [](std::string_view para) { return book_text::visible_length(para) != 0; });
  });
}

void mark_first_heading(BookChapter& chapter) {
  if (std::find(chapter.heads.begin(), chapter.heads.end(), 0u) != chapter.heads.end()) return;
  if (formats::remove_spaces(book_text::plain_text(chapter.paras[0])) ==
      formats::remove_spaces(book_text::plain_text(chapter.title)))
    chapter.heads.insert(chapter.heads.begin(), 0);
}

void name_chapters(std::vector<BookChapter>& chapters, bool toc_usable) {
  for (size_t i = 0; i < chapters.size(); ++i) {
    BookChapter& chapter = chapters[i];
    if (chapter.title.empty()) {
      if (!chapter.heads.empty()) {
        chapter.title = book_text::plain_text(chapter.paras[chapter.heads[0]]);
      } else if (chapters.size() == 1) {
        chapter.title = "正文";
      } else if (i == 0 && toc_usable) {
        chapter.title = "开头";
      } else {
        chapter.title = "第 " + std::to_string(i + 1) + " 节";
      }
    }
    chapter.title = shorten(chapter.title, 80);
    mark_first_heading(chapter);
  }
}

void metadata_or_all(std::string_view package, ParsedBook& book) {
  re2::StringPiece found;
  std::string_view metadata = package;
  if (RE2::PartialMatch(re2::StringPiece(package.data(), package.size()), *patterns().metadata,
                        &found))
    metadata = piece(found);
  book.title = shorten(formats::element_text(metadata, "title"), 200);
  book.author = shorten(formats::element_text(metadata, "creator"), 120);
  book.language = formats::element_text(metadata, "language");
}

// The blocks of each spine document. A document the spine lists more than once is read and
// converted once and its blocks kept, so a spine repeating one huge part cannot make the reader
// inflate and scan it over and over.
class SpineTexts {
 public:
  SpineTexts(const Manifest& manifest, const std::vector<size_t>& spine) {
    std::unordered_map<std::string_view, size_t> counts;
    for (size_t position : spine)
      ++counts[manifest.items[position].path];
    for (const auto& [path, count] : counts)
      if (count > 1) repeated_.emplace(path);
  }

  // Nothing when the part is absent or empty.
  Result<std::optional<book_text::HtmlBlocks>> blocks(
      formats::PartSource& source, const std::string& path,
      const std::unordered_set<std::string>& anchors) {
    if (const auto kept = kept_.find(path); kept != kept_.end()) return kept->second;
    Result<std::optional<std::string>> text = formats::read_part_text(source, path);
    if (!text) return text.error();
    std::optional<book_text::HtmlBlocks> blocks;
    if (*text && !(*text)->empty()) blocks = book_text::html_to_blocks(std::move(**text), anchors);
    if (repeated_.count(path)) kept_.emplace(path, blocks);
    return blocks;
  }

 private:
  std::unordered_set<std::string_view> repeated_;
  std::unordered_map<std::string, std::optional<book_text::HtmlBlocks>> kept_;
};

// Adds the paragraphs `from` to `to` of a document's blocks to a chapter, with their headings;
// all of them into an empty chapter are moved, not copied.
void add_paragraphs(BookChapter& chapter, book_text::HtmlBlocks& blocks, size_t from, size_t to) {
  const auto first_head = std::lower_bound(blocks.heads.begin(), blocks.heads.end(), from);
  for (auto head = first_head; head != blocks.heads.end() && *head < to; ++head)
    chapter.heads.push_back(static_cast<uint32_t>(chapter.paras.size() + (*head - from)));
  if (chapter.paras.empty() && from == 0 && to == blocks.paragraphs.size()) {
    chapter.paras = std::move(blocks.paragraphs);
  } else {
    chapter.paras.append(blocks.paragraphs, from, to);
  }
}

}  // namespace

std::string shorten(std::string_view text, size_t n) {
  if (text::char_count(text) <= n) return std::string(text);
  return std::string(text::cut_chars(text, n - 1)) + "…";
}

Result<ParsedBook> read_epub(formats::PartSource& source) {
  const Result<std::optional<std::string>> container =
      formats::read_part_text(source, "META-INF/container.xml");
  if (!container) return container.error();
  if (!*container) return not_epub();
  const std::vector<std::string_view> rootfiles = formats::find_tags(**container, "rootfile");
  const std::string full_path =
      rootfiles.empty() ? std::string() : formats::attr_value(rootfiles[0], "full-path");
  if (full_path.empty()) return not_epub();

  const Result<std::optional<std::string>> package_read = read_document(source, full_path);
  if (!package_read) return package_read.error();
  if (!*package_read || (*package_read)->empty()) return not_epub();
  const std::string& package = **package_read;
  const std::string folder = formats::part_folder(full_path);

  const Manifest manifest = read_manifest(package, folder);
  const std::vector<size_t> spine = read_spine(package, manifest);
  if (spine.empty()) return Error{"not-epub", "这本书里没有列出正文。"};

  const Result<std::optional<std::string>> encryption =
      read_document(source, "META-INF/encryption.xml");
  if (!encryption) return encryption.error();
  if (*encryption && !(*encryption)->empty()) {
    std::unordered_set<std::string> encrypted;
    for (std::string_view tag : formats::find_tags(**encryption, "CipherReference"))
      encrypted.insert(formats::resolve_path(formats::attr_value(tag, "URI"), ".").path);
    for (size_t position : spine)
      if (encrypted.count(manifest.items[position].path))
        return Error{"drm", "这本书有版权保护（DRM），读不出正文。"};
  }

  const EpubPatterns& p = patterns();
  std::optional<size_t> nav;
  for (size_t i = 0; i < manifest.items.size() && !nav; ++i)
    if (RE2::PartialMatch(manifest.items[i].properties, *p.nav_property)) nav = i;
  std::optional<size_t> ncx;
  const std::vector<std::string_view> spine_tags = formats::find_tags(package, "spine");
  if (!spine_tags.empty()) {
    const auto found = manifest.by_id.find(formats::attr_value(spine_tags[0], "toc"));
    if (found != manifest.by_id.end()) ncx = found->second;
  }
  for (size_t i = 0; i < manifest.items.size() && !ncx; ++i)
    if (manifest.items[i].media_type == "application/x-dtbncx+xml") ncx = i;

  std::vector<TocEntry> toc;
  if (nav) {
    const std::string& path = manifest.items[*nav].path;
    const Result<std::optional<std::string>> document = read_document(source, path);
    if (!document) return document.error();
    toc = read_nav_toc(document->value_or(""), formats::part_folder(path));
  }
  if (toc.empty() && ncx) {
    const std::string& path = manifest.items[*ncx].path;
    const Result<std::optional<std::string>> document = read_document(source, path);
    if (!document) return document.error();
    toc = read_ncx_toc(document->value_or(""), formats::part_folder(path));
  }

  std::unordered_map<std::string, std::vector<const TocEntry*>> by_path;
  for (const TocEntry& entry : toc)
    by_path[entry.path].push_back(&entry);
  const bool toc_usable = std::any_of(spine.begin(), spine.end(), [&](size_t position) {
    return by_path.count(manifest.items[position].path) > 0;
  });

  ParsedBook book;
  std::vector<BookChapter>& chapters = book.chapters;
  uint64_t total = 0;
  SpineTexts texts(manifest, spine);
  static const std::vector<const TocEntry*> kNoEntries;
  for (size_t position : spine) {
    if (nav && position == *nav) continue;
    const std::string& path = manifest.items[position].path;
    const auto listed = by_path.find(path);
    const std::vector<const TocEntry*>& entries =
        listed == by_path.end() ? kNoEntries : listed->second;
    std::unordered_set<std::string> anchors;
    for (const TocEntry* entry : entries)
      if (!entry->fragment.empty()) anchors.insert(entry->fragment);
    auto blocks = texts.blocks(source, path, anchors);
    if (!blocks) return blocks.error();
    if (!*blocks) continue;
    total += (*blocks)->utf16_units;
    if (total > kMaxBookUnits) return Error{"too-big", "这本书太长了，读不了。"};

    const auto whole = std::find_if(entries.begin(), entries.end(),
                                    [](const TocEntry* entry) { return entry->fragment.empty(); });
    if (whole != entries.end()) {
      open_chapter(chapters, (*whole)->label);
    } else if (!(toc_usable && !chapters.empty())) {
      open_chapter(chapters, "");
    }
    size_t added = 0;
    for (const book_text::HtmlBlocks::Anchor& anchor : (*blocks)->anchors) {
      add_paragraphs(chapters.back(), **blocks, added, anchor.before);
      added = anchor.before;
      BookChapter& current = chapters.back();
      const auto entry = std::find_if(entries.begin(), entries.end(),
                                      [&](const TocEntry* e) { return e->fragment == anchor.id; });
      if (!current.title.empty() || !current.paras.empty()) {
        open_chapter(chapters, (*entry)->label);
      } else {
        current.title = (*entry)->label;
      }
    }
    add_paragraphs(chapters.back(), **blocks, added, (*blocks)->paragraphs.size());
  }

  keep_chapters(chapters);
  if (!any_visible_text(chapters))
    return Error{"no-text", "这本书里没有文字（可能是漫画、图册或扫描版），没法变成弹幕。"};
  name_chapters(chapters, toc_usable);
  metadata_or_all(package, book);
  return book;
}

}  // namespace zv_core::epub
