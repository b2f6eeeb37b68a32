-- A field that a view starts sorting by is registered at once but its ordered values are written
-- by the upkeep in bounded batches, one transaction each, so saving the view never holds the
-- writer for the whole table. While a field has a row here its values are incomplete and the
-- reads leave them alone: the records of the table up to after_record_id (in record id order,
-- none while it is NULL) have been written; the value triggers keep the rows of every record
-- they touch exact in the meantime, built or not, and a batch replaces a record's rows whole.
CREATE TABLE local_sorted_value_builds (
    table_id TEXT NOT NULL,
    field_id TEXT NOT NULL,
    after_record_id TEXT,
    PRIMARY KEY (table_id, field_id)
) WITHOUT ROWID;

DROP TRIGGER local_sorted_value_fields_view_ai;
CREATE TRIGGER local_sorted_value_fields_view_ai AFTER INSERT ON local_table_views
WHEN json_extract(new.sort_json, '$.keys[0].field_id') IS NOT NULL
 AND json_extract(new.sort_json, '$.keys[0].json_path') IS NULL
 AND json_extract(new.sort_json, '$.keys[0].field_id') NOT IN ('_created_at', '_modified_at')
 AND json_extract(new.sort_json, '$.keys[0].field_id') NOT GLOB '*[^A-Za-z0-9_]*'
 AND NOT EXISTS (SELECT 1 FROM local_sorted_value_fields
                 WHERE table_id = new.table_id
                   AND field_id = json_extract(new.sort_json, '$.keys[0].field_id')) BEGIN
    INSERT INTO local_sorted_value_fields (table_id, field_id)
        VALUES (new.table_id, json_extract(new.sort_json, '$.keys[0].field_id'));
    INSERT INTO local_sorted_value_builds (table_id, field_id, after_record_id)
        VALUES (new.table_id, json_extract(new.sort_json, '$.keys[0].field_id'), NULL);
END;

DROP TRIGGER local_sorted_value_fields_view_au;
CREATE TRIGGER local_sorted_value_fields_view_au AFTER UPDATE OF sort_json ON local_table_views
WHEN json_extract(new.sort_json, '$.keys[0].field_id') IS NOT NULL
 AND json_extract(new.sort_json, '$.keys[0].json_path') IS NULL
 AND json_extract(new.sort_json, '$.keys[0].field_id') NOT IN ('_created_at', '_modified_at')
 AND json_extract(new.sort_json, '$.keys[0].field_id') NOT GLOB '*[^A-Za-z0-9_]*'
 AND NOT EXISTS (SELECT 1 FROM local_sorted_value_fields
                 WHERE table_id = new.table_id
                   AND field_id = json_extract(new.sort_json, '$.keys[0].field_id')) BEGIN
    INSERT INTO local_sorted_value_fields (table_id, field_id)
        VALUES (new.table_id, json_extract(new.sort_json, '$.keys[0].field_id'));
    INSERT INTO local_sorted_value_builds (table_id, field_id, after_record_id)
        VALUES (new.table_id, json_extract(new.sort_json, '$.keys[0].field_id'), NULL);
END;

DROP TRIGGER local_sorted_value_fields_table_ad;
CREATE TRIGGER local_sorted_value_fields_table_ad AFTER DELETE ON local_tables BEGIN
    DELETE FROM local_sorted_values WHERE table_id = old.id;
    DELETE FROM local_sorted_value_builds WHERE table_id = old.id;
    DELETE FROM local_sorted_value_fields WHERE table_id = old.id;
END;

-- The change numbers of a table at or below its floor are gone: a kept version written at
-- change number n no longer needs the rows up to n, and they are deleted with it. A table's last
-- prepared version read before the floor can no longer be told what changed since, so it is not
-- reused: the next version reads the table whole.
CREATE TABLE local_record_change_floors (
    table_id TEXT NOT NULL PRIMARY KEY,
    seq INTEGER NOT NULL
) WITHOUT ROWID;
DROP TRIGGER local_record_changes_table_ad;
CREATE TRIGGER local_record_changes_table_ad AFTER DELETE ON local_tables BEGIN
    DELETE FROM local_record_changes WHERE table_id = old.id;
    DELETE FROM local_record_change_floors WHERE table_id = old.id;
END;

-- A commit's tables, written with the commit itself, so that a table's history is read through
-- the index instead of the scope text of every commit of the workspace. A table is named by the
-- text members of the scope's "table_ids" (the test the history read made of each commit).
-- Tied to the commit rather than to its list row: the list row is written later, by the repair
-- at open.
CREATE TABLE commit_table_scope_new (
    workspace_id TEXT NOT NULL,
    commit_id TEXT NOT NULL,
    table_id TEXT NOT NULL,
    PRIMARY KEY (commit_id, table_id),
    FOREIGN KEY (workspace_id, commit_id) REFERENCES commits(workspace_id, id) ON DELETE CASCADE
);
INSERT OR IGNORE INTO commit_table_scope_new (workspace_id, commit_id, table_id)
    SELECT c.workspace_id, c.id, j.value
    FROM commits AS c,
         json_each(CASE WHEN json_valid(c.scope_json) THEN c.scope_json ELSE '{}' END,
                   '$.table_ids') AS j
    WHERE j.type = 'text';
DROP TABLE commit_table_scope;
ALTER TABLE commit_table_scope_new RENAME TO commit_table_scope;
CREATE INDEX commit_table_scope_lookup_idx ON commit_table_scope(workspace_id, table_id, commit_id);

CREATE TRIGGER commit_table_scope_ai AFTER INSERT ON commits BEGIN
    INSERT OR IGNORE INTO commit_table_scope (workspace_id, commit_id, table_id)
        SELECT new.workspace_id, new.id, j.value
        FROM json_each(CASE WHEN json_valid(new.scope_json) THEN new.scope_json ELSE '{}' END,
                       '$.table_ids') AS j
        WHERE j.type = 'text';
END;
CREATE TRIGGER commit_table_scope_au AFTER UPDATE OF scope_json ON commits BEGIN
    DELETE FROM commit_table_scope WHERE commit_id = old.id;
    INSERT OR IGNORE INTO commit_table_scope (workspace_id, commit_id, table_id)
        SELECT new.workspace_id, new.id, j.value
        FROM json_each(CASE WHEN json_valid(new.scope_json) THEN new.scope_json ELSE '{}' END,
                       '$.table_ids') AS j
        WHERE j.type = 'text';
END;
