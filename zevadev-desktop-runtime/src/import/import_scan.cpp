/*
 * Turns a picked CSV file into an import proposal: a target for each column, any suggested types,
 * and a registered job that a later import can refer to by id. The file is read into a preview,
 * its headers are matched against the table's fields, an audit event is recorded, and the job goes
 * into the registry. The local path does all of this in one call, while the cloud path receives a
 * file that was already read. Both must pass the scope binding first, which keeps one binding from
 * serving local and cloud work at once. Unreadable files come back as a scan with a message, not
 * as an error.
 */
#include "zevadev/desktop_runtime/import/import_scan.hpp"

#include "zevadev/desktop_runtime/import/import_job_registry.hpp"
#include "zevadev/desktop_runtime/import/selected_csv_file.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/model/field_semantics.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/import/aliases.hpp"
#include "zevadev/model/import/column_types.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/regional_settings_store.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/tables.hpp"

#include <set>

namespace zevadev::desktop_runtime {

namespace {

using model::FieldSemantic;
using model::FieldType;
using model::StorageError;

// The three errors show the same sentence, so only the code tells them apart. Keep the codes
// distinct when adding another.
constexpr UserError kInvalidInput{"ZEVADEV_INVALID_INPUT",
                                  "Zevadev could not complete that action."};
constexpr UserError kUnauthorized{"ZEVADEV_AUTH_UNAUTHORIZED",
                                  "Zevadev could not complete that action."};
constexpr UserError kStorageError{"ZEVADEV_STORAGE_ERROR",
                                  "Zevadev could not complete that action."};
constexpr const char* kFullNameNote =
    "Full name column. Pick the field it belongs in, or keep it skipped.";

// The key a semantic kind proposes for a new field; kinds without one count as no alias.
std::optional<std::string_view> alias_target_key(FieldSemantic kind) {
    switch (kind) {
    case FieldSemantic::FirstName: return "first_name";
    case FieldSemantic::LastName: return "last_name";
    case FieldSemantic::Email: return "email";
    case FieldSemantic::Phone: return "phone";
    case FieldSemantic::CompanyName: return "company";
    case FieldSemantic::Domain: return "domain";
    case FieldSemantic::Url: return "website";
    case FieldSemantic::LinkedinUrl: return "linkedin_url";
    case FieldSemantic::JobTitle: return "job_title";
    case FieldSemantic::City: return "city";
    case FieldSemantic::State: return "state";
    case FieldSemantic::Country: return "country";
    case FieldSemantic::Zip: return "zip";
    default: return std::nullopt;
    }
}

bool is_computed(const FieldType& type) {
    return type.kind() == FieldType::Kind::Formula || type.kind() == FieldType::Kind::Enrichment;
}

// Rows too short to reach the column are skipped, so the result can hold fewer entries than there
// are sample rows and its indexes need not match row numbers.
std::vector<std::string> column_samples(const CsvPreview& preview, std::size_t column) {
    std::vector<std::string> out;
    for (const auto& row : preview.sample_rows) {
        if (column < row.size()) out.push_back(row[column]);
    }
    return out;
}

// Few distinct short values, each repeated: a column that reads like a choice list.
bool looks_like_select(const std::vector<std::string>& samples) {
    std::set<std::string> distinct;
    std::size_t n = 0;
    for (const auto& value : samples) {
        const std::string_view trimmed = model::trim_white_space(value);
        if (trimmed.empty()) continue;
        // A single value longer than 40 code points rules out the whole column, however repetitive
        // the rest is.
        if (model::count_code_points(trimmed) > 40) return false;
        ++n;
        // Lowercased and trimmed, so "Open", " open" and "OPEN" count as one choice.
        distinct.insert(model::unicode_lower(trimmed));
    }
    const std::size_t d = distinct.size();
    // Blank cells count towards neither number. With 20 filled cells, 10 distinct values pass (20
    // >= 20) and 11 do not (20 < 22). The ceiling of 25 distinct values needs at least 50 filled
    // cells.
    return n >= 20 && d <= 25 && n >= 2 * d;
}

// Text is the plain fallback and is expressed as no suggestion, so callers only see a type when
// the guess found something more specific.
std::optional<FieldType> suggestion(const FieldType& guessed) {
    if (guessed.kind() == FieldType::Kind::Text) return std::nullopt;
    return guessed;
}

}  // namespace

// Moves an unbound binding to Local and may be repeated after that. Once the binding is Cloud it
// is refused, and nothing here ever sets it back to Unbound.
std::expected<void, StorageError> ImportScopeBinding::bind_local() {
    std::lock_guard guard(mutex_);
    if (scope_ == Scope::Cloud) return std::unexpected(StorageError::authorization_revoked());
    scope_ = Scope::Local;
    return {};
}

// With claim set, an unbound binding takes on the given context. In every other case the call only
// checks: it succeeds when the binding is already Cloud with an equal context, and fails for a
// Local binding or for an unbound one without claim. A repeated claim therefore cannot replace the
// stored context.
std::expected<void, StorageError> ImportScopeBinding::bind_cloud(
    const WorkspaceAccessContext& current, bool claim) {
    std::lock_guard guard(mutex_);
    if (scope_ == Scope::Unbound && claim) {
        scope_ = Scope::Cloud;
        cloud_ = current;
        return {};
    }
    if (scope_ == Scope::Cloud && cloud_ && same_access_context(*cloud_, current)) return {};
    return std::unexpected(StorageError::authorization_revoked());
}

bool same_access_context(const WorkspaceAccessContext& a, const WorkspaceAccessContext& b) {
    // Two references match when neither orders before the other, meaning they share ownership.
    // This compares identity rather than content, so a workspace that was closed and reopened
    // under a new owner object does not match even if its ids are equal.
    const auto same_ref = [](const auto& x, const auto& y) {
        return !x.owner_before(y) && !y.owner_before(x);
    };
    // Every part has to agree, including the epochs and the scope generation, so a context from
    // before a change in one of them is rejected although the workspace and subject are the same.
    return a.workspace_id == b.workspace_id && a.instance_id == b.instance_id &&
           a.sync_origin == b.sync_origin && a.route_epoch == b.route_epoch &&
           a.data_mode == b.data_mode && same_ref(a.open_workspace_ref, b.open_workspace_ref) &&
           a.subject == b.subject && !a.account_handle.owner_before(b.account_handle) &&
           !b.account_handle.owner_before(a.account_handle) &&
           a.account_epoch == b.account_epoch && a.scope_generation == b.scope_generation;
}

ImportScopeBinding::Scope ImportScopeBinding::scope() const {
    std::lock_guard guard(mutex_);
    return scope_;
}

// The actor is taken from the attribution current at the time of the call, not from a parameter.
// The attribution scope therefore has to be open before the event is built, as scan_import_file
// does.
storage::AuditEvent import_audit_event(const storage::StoreHandle& store,
                                       storage::AuditAction action, std::string_view table_id,
                                       std::string request_id, std::int64_t created_at_utc_ms,
                                       std::string metadata_json) {
    storage::AuditEvent event;
    event.actor_id = model::current_attribution().actor_id;
    event.workspace_id = store.workspace_id();
    event.capability = storage::AuditCapability::Import;
    event.action = action;
    event.object_ids = {std::string(table_id)};
    event.decision = storage::AuditDecision::Approved;
    event.request_id = std::move(request_id);
    event.created_at_utc_ms = created_at_utc_ms;
    event.redacted_metadata_json = std::move(metadata_json);
    return event;
}

// Builds a scan that carries only a sentence for the user, with no columns added and no job
// registered. Callers return it as a success value, so a maintainer must look at the messages to
// tell it from a usable scan.
ImportScan failed_import_scan(std::string file_name, std::string table_id, std::string sentence) {
    ImportScan scan;
    scan.file_name = std::move(file_name);
    scan.table_id = std::move(table_id);
    scan.messages.push_back(std::move(sentence));
    return scan;
}

// Works in passes whose order matters: each header gets a first target, then columns competing for
// one field are separated, then new keys and labels are made unique. The result has one entry per
// header in file order. A store failure at any point, including while recording the audit event,
// fails the whole scan.
std::expected<std::vector<ScannedColumn>, StorageError> scan_import_columns(
    const storage::StoreHandle& store, std::string_view table_id, const CsvPreview& preview) {
    auto table = storage::load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    // The load can succeed and still find no table, which is reported as an invalid value rather
    // than a storage failure.
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    auto settings = storage::read_regional_settings(store);
    if (!settings) return std::unexpected(settings.error());
    const auto& fields = (*table)->fields;

    // Formula and enrichment fields cannot be import targets, so a header naming one falls through
    // to the later rules. Their keys and labels still count in the uniqueness passes below, which
    // walk all fields. The pointers refer into the loaded table, which must stay alive and
    // unchanged while they are in use.
    std::vector<const model::Field*> candidates;
    for (const auto& field : fields) {
        if (!is_computed(field.field_type)) candidates.push_back(&field);
    }
    // The regional date order and number format are passed along because the same text can read
    // differently under different settings, such as 03/04 as a day and month or a month and day.
    auto guess = [&](std::string_view key, std::string_view header, std::size_t column) {
        const auto samples = column_samples(preview, column);
        return model::infer_import_column_type(key, model::trim_white_space(header), samples,
                                               settings->date_order, settings->number_format);
    };

    std::vector<ScannedColumn> columns;
    for (std::size_t i = 0; i < preview.header_names.size(); ++i) {
        const std::string& header = preview.header_names[i];
        // Each column starts as skipped. The branches below replace that target except for full
        // name headers, which stay skipped until the user picks a field.
        ScannedColumn column{header, std::nullopt, SkipColumn{}, std::nullopt, false};
        const std::string match = model::import_header_key(header);
        const model::Field* direct = nullptr;
        // Both sides go through the same header key function, so the comparison is between
        // normalized forms. The first matching field in table order wins, whether by key or by
        // label.
        for (const auto* field : candidates) {
            if (model::import_header_key(field->key) == match ||
                model::import_header_key(field->label) == match) {
                direct = field;
                break;
            }
        }
        std::optional<std::string_view> alias;
        if (!direct && match != "contact_name" && match != "full_name" && match != "name") {
            if (auto kind = model::semantic_for_alias(model::normalize_match_key(match)))
                alias = alias_target_key(*kind);
        }
        // Precedence runs from a direct match to a full name header, then an alias, then a new
        // field. A table that has its own field matching "full_name" therefore receives the column
        // instead of having it skipped.
        if (direct) {
            column.target = ExistingFieldColumn{direct->id};
        } else if (match == "contact_name" || match == "full_name" || match == "name") {
            column.note = kFullNameNote;
        } else if (alias) {
            column.note = "Matched alias: " + std::string(*alias);
            const model::Field* by_key = nullptr;
            // The lookup goes through the importable candidates only. If the sole field with key
            // "domain" is a formula, the column proposes a new field "domain", which the key pass
            // below turns into "domain_2".
            for (const auto* field : candidates) {
                if (field->key == *alias) {
                    by_key = field;
                    break;
                }
            }
            if (by_key)
                column.target = ExistingFieldColumn{by_key->id};
            else
                column.target = NewFieldColumn{std::string(*alias), model::clean_import_header(header)};
        } else {
            column.target = NewFieldColumn{model::field_key_from_label(header, 1),
                                           model::clean_import_header(header)};
        }
        // Only new fields get a type suggestion, since an existing field already has its type. The
        // select check runs only when inference settles on Text, so a more specific guess takes
        // precedence.
        if (const auto* target = std::get_if<NewFieldColumn>(&column.target)) {
            const FieldType guessed = guess(target->key, header, i);
            if (guessed.kind() != FieldType::Kind::Text) {
                column.suggested_type = guessed;
            } else if (looks_like_select(column_samples(preview, i))) {
                column.suggested_type = FieldType::single_select({});
                column.select_like = true;
            }
        }
        columns.push_back(std::move(column));
    }

    // One existing field, one column: later columns aiming at a taken field propose new ones.
    std::set<std::string> taken;
    // The leftmost column keeps the field. If two headers both resolve to the email field, the
    // second becomes a new field with its own guessed type, and its alias note is dropped because
    // it no longer describes the target.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        auto& column = columns[i];
        const auto* existing = std::get_if<ExistingFieldColumn>(&column.target);
        if (!existing) continue;
        if (taken.insert(existing->field_id).second) continue;
        NewFieldColumn target{model::field_key_from_label(column.header, i + 1),
                              model::clean_import_header(column.header)};
        column.suggested_type = suggestion(guess(target.key, column.header, i));
        column.select_like = false;
        column.note.reset();
        // Assigned last, because the guess above still needs target.key and because this replaces
        // the alternative that existing points into.
        column.target = std::move(target);
    }

    // Seeded with the keys of all fields, and each accepted key is added so that later columns
    // avoid it too. The suffix goes on the original key and does not stack: with "email" and
    // "email_2" taken, a new "email" tries "email_2" and settles on "email_3".
    std::set<std::string> keys;
    for (const auto& field : fields) keys.insert(field.key);
    for (auto& column : columns) {
        auto* target = std::get_if<NewFieldColumn>(&column.target);
        if (!target) continue;
        std::string key = target->key;
        for (std::uint64_t n = 2; keys.contains(key); ++n) key = target->key + "_" + std::to_string(n);
        target->key = key;
        keys.insert(std::move(key));
    }

    // Columns without a new field get an entry as well, which keeps labels and columns aligned by
    // index for the write-back below.
    std::vector<model::ImportColumnLabel> labels;
    for (const auto& column : columns) {
        const auto* target = std::get_if<NewFieldColumn>(&column.target);
        labels.push_back({target != nullptr, target ? target->label : std::string{}, std::nullopt});
    }
    std::vector<std::string> existing_labels;
    for (const auto& field : fields) existing_labels.push_back(field.label);
    model::make_import_labels_unique(labels, existing_labels);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (auto* target = std::get_if<NewFieldColumn>(&columns[i].target))
            target->label = labels[i].new_field_label;
    }

    // The event metadata holds only the encoding and the delimiter, no headers or cell values. The
    // same timestamp forms the request id and the creation time.
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    platform::json::Value metadata = platform::json::Value::object();
    metadata.append("detected_encoding", platform::json::Value::string(preview.encoding_label));
    // The delimiter byte read as a Latin-1 character.
    std::string delimiter;
    const auto byte = static_cast<unsigned char>(preview.delimiter);
    if (byte < 0x80) {
        delimiter += static_cast<char>(byte);
    } else {
        // Bytes from 0x80 up need two bytes in UTF-8, and appending the raw byte would make the
        // JSON string malformed. For 0xA7 this gives 0xC0 | 2 = 0xC2 and then 0x80 | 0x27 = 0xA7.
        delimiter += static_cast<char>(0xC0 | (byte >> 6));
        delimiter += static_cast<char>(0x80 | (byte & 0x3F));
    }
    metadata.append("delimiter", platform::json::Value::string(delimiter));
    const storage::AuditEvent event = import_audit_event(
        store, storage::AuditAction::ImportPreviewed, table_id,
        "import_preview_" + std::to_string(*now), *now, platform::json::to_compact(metadata));
    if (auto ok = storage::record_audit_event(store, event); !ok) return std::unexpected(ok.error());
    return columns;
}

std::expected<ImportScan, UserError> register_import_job(
    ImportJobRegistry& registry, const ImportIdentity& owner,
    std::shared_ptr<const SelectedCsvFile> file, std::string table_id, const CsvPreview& preview,
    std::vector<ScannedColumn> columns) {
    PendingImportJob job;
    job.owner = owner;
    // Read the name before the file is moved into the job on the next line. A null file is
    // accepted and gets a generic name.
    std::string file_name = file ? file->display_name() : std::string("Selected CSV");
    job.file = std::move(file);
    // Copied rather than moved, because the returned scan needs the id again further down.
    job.table_id = table_id;
    job.header_names = preview.header_names;
    job.encoding_label = preview.encoding_label;
    // The lifetime is counted on the registry's own clock, so expiry and lookup should be compared
    // on that clock as well.
    job.expiry = registry.now() + kImportJobLifetime;
    job.delimiter = preview.delimiter;
    // Type guessing has already used all the sample rows, so the job can keep just the first
    // kRegisteredSampleRows of them, or fewer if the preview is shorter.
    const std::size_t keep = std::min(preview.sample_rows.size(), kRegisteredSampleRows);
    job.rows.assign(preview.sample_rows.begin(), preview.sample_rows.begin() + keep);
    job.text = preview.text;
    auto id = registry.add(std::move(job));
    if (!id) return std::unexpected(kStorageError);

    ImportScan scan;
    scan.file_name = std::move(file_name);
    scan.table_id = std::move(table_id);
    scan.columns = std::move(columns);
    scan.import_job_id = *id;
    scan.preview = ImportScanPreview{*id, preview.header_names, preview.sep_line, preview.delimiter,
                                     preview.text};
    return scan;
}

// The checks run from cheap to costly: scope, then table id, then the file itself. A refused scope
// or a malformed id never causes the file to be opened.
std::expected<ImportScan, UserError> scan_import_file(
    std::optional<std::string_view> actor_id, const storage::StoreHandle& store,
    std::mutex& store_mutex, ImportScopeBinding& scope, ImportJobRegistry& registry,
    const std::filesystem::path& path, std::string table_id) {
    // Stays open until the function returns, so the audit event built during the column scan is
    // credited to this actor.
    model::AttributionScope attribution(
        model::Attribution::make(actor_id, model::AttributionSource::desktop()));
    if (!scope.bind_local()) return std::unexpected(kUnauthorized);
    if (!model::is_valid_identifier(table_id)) return std::unexpected(kInvalidInput);
    auto read = read_import_file(path, table_id);
    if (auto* scan = std::get_if<ImportScan>(&read)) return std::move(*scan);
    if (auto* refused = std::get_if<UserError>(&read)) return std::unexpected(*refused);
    auto& [file, preview] = std::get<ReadImportFile>(read);
    std::expected<std::vector<ScannedColumn>, StorageError> columns = [&] {
        // Held only for the store work. The file is read before the lock is taken and the job is
        // registered after it is released, so a large file does not block other users of the
        // store.
        std::lock_guard guard(store_mutex);
        return scan_import_columns(store, table_id, preview);
    }();
    if (!columns) return std::unexpected(store_error_to_user_error(columns.error()));
    return register_import_job(registry, kLocalImportIdentity, std::move(file),
                               std::move(table_id), preview, std::move(*columns));
}

// Has three outcomes: a file with its preview, a scan carrying a message for the dialog, or a bare
// error. Oversized files and CSV read errors take the second form, while a file that fails to open
// or read for another reason takes the third.
std::variant<ReadImportFile, ImportScan, UserError> read_import_file(
    const std::filesystem::path& path, const std::string& table_id) {
    auto file = open_selected_csv(path);
    if (!file) {
        // Too large to hold in memory: the dialog says so instead of a bare refusal.
        if (file.error() == SelectedCsvFailure::TooLarge) {
            return failed_import_scan(csv_display_name(path), table_id,
                                      platform::csv_read_error_message(
                                          {platform::CsvReadErrorKind::TooLarge, 0}));
        }
        return kInvalidInput;
    }
    auto preview = read_csv_preview(**file);
    if (!preview) {
        return failed_import_scan((*file)->display_name(), table_id,
                                  platform::csv_read_error_message(preview.error()));
    }
    return ReadImportFile{std::move(*file), std::move(*preview)};
}

// Passes claim as false, so the pin must already be bound to this same cloud context; an unbound
// or local pin is refused. It takes no lock and opens no attribution scope itself, so the audit
// event uses whatever attribution is current at the call.
std::expected<ImportScan, UserError> prepare_import_job_fenced(
    ReadImportFile file, const storage::StoreHandle& store, ImportScopeBinding& pin,
    const WorkspaceAccessContext& current, ImportJobRegistry& registry, std::string table_id) {
    if (!pin.bind_cloud(current, false)) return std::unexpected(kUnauthorized);
    if (!model::is_valid_identifier(table_id)) return std::unexpected(kInvalidInput);
    auto columns = scan_import_columns(store, table_id, file.preview);
    if (!columns) return std::unexpected(store_error_to_user_error(columns.error()));
    return register_import_job(registry, kLocalImportIdentity, std::move(file.file),
                               std::move(table_id), file.preview, std::move(*columns));
}

}  // namespace zevadev::desktop_runtime
