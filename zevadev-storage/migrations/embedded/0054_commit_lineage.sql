-- The history's lists count, filter and search a workspace's commits from their list rows alone:
-- each row keeps a copy of its commit's actor, time, surface and action type, the texts a search
-- looks in (short id, message and note, separated by U+001F so that no search matches across
-- two of them), the title the history shows and the commit's table when its scope names only one
-- (so that most commits are counted per table without their scope rows). The copies are written by the triggers below
-- from the commit itself, whoever writes the list row; the title is worded by the store's code,
-- which fills in the rows that have none (those below, and any a writer left without one) when
-- it opens the workspace.
ALTER TABLE commit_list_metadata ADD COLUMN actor_id TEXT;
ALTER TABLE commit_list_metadata ADD COLUMN created_at_utc_ms INTEGER;
ALTER TABLE commit_list_metadata ADD COLUMN surface TEXT;
ALTER TABLE commit_list_metadata ADD COLUMN action_type TEXT;
ALTER TABLE commit_list_metadata ADD COLUMN title TEXT;
ALTER TABLE commit_list_metadata ADD COLUMN search_text TEXT;
ALTER TABLE commit_list_metadata ADD COLUMN only_table_id TEXT;

-- The action type: a provider's results, or a field added or deleted with a provider, is an
-- enrichment; a table created by a fork is a fork; else the kind's group.
UPDATE commit_list_metadata AS m SET
    only_table_id = (SELECT CASE WHEN count(*) = 1 THEN min(s.table_id) END FROM commit_table_scope AS s
                     WHERE s.commit_id = m.commit_id),
    search_text = COALESCE(c.short_id, '') || char(31) || c.message || char(31) ||
        COALESCE(CASE WHEN json_valid(c.summary_json)
                 THEN json_extract(c.summary_json, '$.note') END, ''),
    actor_id = c.actor_id,
    created_at_utc_ms = c.created_at_utc_ms,
    surface = CASE WHEN NOT json_valid(c.source_json) THEN NULL
                   WHEN json_type(c.source_json) = 'object' THEN 'agent'
                   ELSE json_extract(c.source_json, '$') END,
    action_type = CASE
        WHEN m.kind = 'provider_results_applied'
          OR (m.kind IN ('field_added', 'field_deleted') AND m.provider_id IS NOT NULL)
          THEN 'enrichment'
        WHEN m.kind = 'table_created' AND substr(c.message, 1, 12) = 'Forked from ' THEN 'fork'
        WHEN m.kind IN ('table_created', 'table_renamed', 'table_deleted', 'field_added',
                        'field_renamed', 'field_deleted', 'field_type_changed') THEN 'table_schema'
        WHEN m.kind IN ('manual_edit_batch', 'sync_applied') THEN 'rows'
        WHEN m.kind = 'view_changed' THEN 'views'
        WHEN m.kind IN ('import_applied', 'list_import_applied') THEN 'imports'
        WHEN m.kind IN ('local_undo', 'reverted_to_version') THEN 'restore' END
FROM commits AS c
WHERE c.workspace_id = m.workspace_id AND c.id = m.commit_id;

CREATE TRIGGER commit_list_metadata_copies_ai AFTER INSERT ON commit_list_metadata BEGIN
    UPDATE commit_list_metadata SET
        only_table_id = (SELECT CASE WHEN count(*) = 1 THEN min(s.table_id) END
                         FROM commit_table_scope AS s
                         WHERE s.commit_id = new.commit_id),
        search_text = COALESCE(c.short_id, '') || char(31) || c.message || char(31) ||
            COALESCE(CASE WHEN json_valid(c.summary_json)
                     THEN json_extract(c.summary_json, '$.note') END, ''),
        actor_id = c.actor_id,
        created_at_utc_ms = c.created_at_utc_ms,
        surface = CASE WHEN NOT json_valid(c.source_json) THEN NULL
                       WHEN json_type(c.source_json) = 'object' THEN 'agent'
                       ELSE json_extract(c.source_json, '$') END,
        action_type = CASE
            WHEN new.kind = 'provider_results_applied'
              OR (new.kind IN ('field_added', 'field_deleted') AND new.provider_id IS NOT NULL)
              THEN 'enrichment'
            WHEN new.kind = 'table_created' AND substr(c.message, 1, 12) = 'Forked from '
              THEN 'fork'
            WHEN new.kind IN ('table_created', 'table_renamed', 'table_deleted', 'field_added',
                              'field_renamed', 'field_deleted', 'field_type_changed')
              THEN 'table_schema'
            WHEN new.kind IN ('manual_edit_batch', 'sync_applied') THEN 'rows'
            WHEN new.kind = 'view_changed' THEN 'views'
            WHEN new.kind IN ('import_applied', 'list_import_applied') THEN 'imports'
            WHEN new.kind IN ('local_undo', 'reverted_to_version') THEN 'restore' END
    FROM commits AS c
    WHERE commit_list_metadata.commit_id = new.commit_id
      AND c.workspace_id = new.workspace_id AND c.id = new.commit_id;
END;

-- A repair that corrects a row's kind or provider corrects its action type with it.
CREATE TRIGGER commit_list_metadata_copies_au AFTER UPDATE OF kind, provider_id
ON commit_list_metadata BEGIN
    UPDATE commit_list_metadata SET
        action_type = CASE
            WHEN new.kind = 'provider_results_applied'
              OR (new.kind IN ('field_added', 'field_deleted') AND new.provider_id IS NOT NULL)
              THEN 'enrichment'
            WHEN new.kind = 'table_created' AND substr(c.message, 1, 12) = 'Forked from '
              THEN 'fork'
            WHEN new.kind IN ('table_created', 'table_renamed', 'table_deleted', 'field_added',
                              'field_renamed', 'field_deleted', 'field_type_changed')
              THEN 'table_schema'
            WHEN new.kind IN ('manual_edit_batch', 'sync_applied') THEN 'rows'
            WHEN new.kind = 'view_changed' THEN 'views'
            WHEN new.kind IN ('import_applied', 'list_import_applied') THEN 'imports'
            WHEN new.kind IN ('local_undo', 'reverted_to_version') THEN 'restore' END
    FROM commits AS c
    WHERE commit_list_metadata.commit_id = new.commit_id
      AND c.workspace_id = new.workspace_id AND c.id = new.commit_id;
END;

-- A commit given its short id later (or corrected) keeps its copies.
CREATE TRIGGER commit_list_metadata_copies_commit_au
AFTER UPDATE OF short_id, message, summary_json, actor_id, created_at_utc_ms, source_json
ON commits BEGIN
    UPDATE commit_list_metadata SET
        search_text = COALESCE(new.short_id, '') || char(31) || new.message || char(31) ||
            COALESCE(CASE WHEN json_valid(new.summary_json)
                     THEN json_extract(new.summary_json, '$.note') END, ''),
        actor_id = new.actor_id,
        created_at_utc_ms = new.created_at_utc_ms,
        surface = CASE WHEN NOT json_valid(new.source_json) THEN NULL
                       WHEN json_type(new.source_json) = 'object' THEN 'agent'
                       ELSE json_extract(new.source_json, '$') END
    WHERE workspace_id = new.workspace_id AND commit_id = new.id;
END;

-- The first page's counts (the total and each facet's values) read this index alone.
CREATE INDEX commit_list_metadata_facets_idx ON commit_list_metadata(
    workspace_id, durability_tier, actor_id, action_type, provider_id, surface, only_table_id,
    created_at_utc_ms);

-- The commits counted per table through their scope rows.
CREATE INDEX commit_list_metadata_many_tables_idx
    ON commit_list_metadata(workspace_id, durability_tier) WHERE only_table_id IS NULL;

CREATE INDEX commit_list_metadata_title_missing_idx ON commit_list_metadata(workspace_id)
    WHERE title IS NULL;

-- A commit's scope rows are looked up by the commit id alone, which names one commit: with the
-- workspace beside it the planner may walk the (workspace, table) index instead, every row of
-- the workspace for each commit written.

-- Each table's changes in the order the workspace received them (view changes are no part of a
-- table's versions), with each return to an earlier version and the place of that version in
-- the same table's changes. What the table holds now is found by following these returns back
-- from its newest change, so a history page reads a table's returns instead of its changes.
-- Written by the triggers below from the list row and the commit's tables, in either order.
CREATE TABLE commit_lineage (
    workspace_id TEXT NOT NULL,
    table_id TEXT NOT NULL,
    append_seq INTEGER NOT NULL,
    commit_id TEXT NOT NULL,
    restore INTEGER NOT NULL,  -- 1 for a return to an earlier version
    target_seq INTEGER,        -- a return's version, when that is one of this table's changes
    PRIMARY KEY (workspace_id, table_id, append_seq),
    FOREIGN KEY (workspace_id, commit_id) REFERENCES commits(workspace_id, id) ON DELETE CASCADE
) WITHOUT ROWID;
CREATE INDEX commit_lineage_commit_idx ON commit_lineage(workspace_id, commit_id, table_id);
CREATE INDEX commit_lineage_restore_idx ON commit_lineage(workspace_id, table_id, append_seq)
    WHERE restore = 1;

INSERT OR REPLACE INTO commit_lineage
    (workspace_id, table_id, append_seq, commit_id, restore, target_seq)
    SELECT m.workspace_id, s.table_id, m.append_seq, m.commit_id,
           m.kind = 'reverted_to_version', NULL
    FROM commit_list_metadata AS m
    JOIN commit_table_scope AS s ON s.commit_id = m.commit_id
    WHERE m.kind <> 'view_changed';
UPDATE commit_lineage AS l SET target_seq = (
    SELECT t.append_seq FROM commits AS c
    JOIN commit_lineage AS t ON t.workspace_id = c.workspace_id AND t.table_id = l.table_id
     AND t.commit_id = (CASE WHEN json_valid(c.scope_json)
                        THEN json_extract(c.scope_json, '$.job_id') END)
    WHERE c.workspace_id = l.workspace_id AND c.id = l.commit_id)
WHERE l.restore = 1;

CREATE TRIGGER commit_lineage_list_ai AFTER INSERT ON commit_list_metadata
WHEN new.kind <> 'view_changed' BEGIN
    INSERT OR REPLACE INTO commit_lineage
        (workspace_id, table_id, append_seq, commit_id, restore, target_seq)
        SELECT new.workspace_id, s.table_id, new.append_seq, new.commit_id,
               new.kind = 'reverted_to_version',
               CASE WHEN new.kind = 'reverted_to_version' THEN (
                   SELECT t.append_seq FROM commits AS c
                   JOIN commit_lineage AS t ON t.workspace_id = c.workspace_id
                    AND t.table_id = s.table_id
                    AND t.commit_id = (CASE WHEN json_valid(c.scope_json)
                                       THEN json_extract(c.scope_json, '$.job_id') END)
                   WHERE c.workspace_id = new.workspace_id AND c.id = new.commit_id) END
        FROM commit_table_scope AS s
        WHERE s.commit_id = new.commit_id;
END;

CREATE TRIGGER commit_lineage_list_au AFTER UPDATE OF kind, append_seq ON commit_list_metadata
BEGIN
    DELETE FROM commit_lineage WHERE workspace_id = old.workspace_id AND commit_id = old.commit_id;
    INSERT OR REPLACE INTO commit_lineage
        (workspace_id, table_id, append_seq, commit_id, restore, target_seq)
        SELECT new.workspace_id, s.table_id, new.append_seq, new.commit_id,
               new.kind = 'reverted_to_version',
               CASE WHEN new.kind = 'reverted_to_version' THEN (
                   SELECT t.append_seq FROM commits AS c
                   JOIN commit_lineage AS t ON t.workspace_id = c.workspace_id
                    AND t.table_id = s.table_id
                    AND t.commit_id = (CASE WHEN json_valid(c.scope_json)
                                       THEN json_extract(c.scope_json, '$.job_id') END)
                   WHERE c.workspace_id = new.workspace_id AND c.id = new.commit_id) END
        FROM commit_table_scope AS s
        WHERE s.commit_id = new.commit_id
          AND new.kind <> 'view_changed';
END;

-- The commit's tables may be written after its list row (the list repair rewrites them).
CREATE TRIGGER commit_lineage_scope_ai AFTER INSERT ON commit_table_scope BEGIN
    UPDATE commit_list_metadata SET only_table_id = (
        SELECT CASE WHEN count(*) = 1 THEN min(s.table_id) END FROM commit_table_scope AS s
        WHERE s.commit_id = new.commit_id)
    WHERE commit_id = new.commit_id;
    INSERT OR REPLACE INTO commit_lineage
        (workspace_id, table_id, append_seq, commit_id, restore, target_seq)
        SELECT m.workspace_id, new.table_id, m.append_seq, m.commit_id,
               m.kind = 'reverted_to_version',
               CASE WHEN m.kind = 'reverted_to_version' THEN (
                   SELECT t.append_seq FROM commits AS c
                   JOIN commit_lineage AS t ON t.workspace_id = c.workspace_id
                    AND t.table_id = new.table_id
                    AND t.commit_id = (CASE WHEN json_valid(c.scope_json)
                                       THEN json_extract(c.scope_json, '$.job_id') END)
                   WHERE c.workspace_id = m.workspace_id AND c.id = m.commit_id) END
        FROM commit_list_metadata AS m
        WHERE m.workspace_id = new.workspace_id AND m.commit_id = new.commit_id
          AND m.kind <> 'view_changed';
END;
CREATE TRIGGER commit_lineage_scope_ad AFTER DELETE ON commit_table_scope BEGIN
    UPDATE commit_list_metadata SET only_table_id = (
        SELECT CASE WHEN count(*) = 1 THEN min(s.table_id) END FROM commit_table_scope AS s
        WHERE s.commit_id = old.commit_id)
    WHERE commit_id = old.commit_id;
    DELETE FROM commit_lineage WHERE workspace_id = old.workspace_id
      AND commit_id = old.commit_id AND table_id = old.table_id;
END;
