-- Record data rows written in bulk whose cells are not in the cell search index yet: each row
-- of the backlog names a rowid range, indexed later in bounded batches. A queued row has no
-- index entries, so deleting it must not withdraw any.
CREATE TABLE local_search_backlog (
    first_rowid INTEGER PRIMARY KEY,
    last_rowid INTEGER NOT NULL CHECK (last_rowid >= first_rowid)
);
DROP TRIGGER local_record_data_search_ad;
CREATE TRIGGER local_record_data_search_ad AFTER DELETE ON local_record_data
WHEN NOT EXISTS (SELECT 1 FROM local_search_backlog AS b
                 WHERE b.first_rowid <= old.rowid AND b.last_rowid >= old.rowid) BEGIN
    INSERT INTO local_search_cells_fts (local_search_cells_fts, rowid, v)
        SELECT 'delete', x.id, x.v || char(31, 31)
        FROM (SELECT e.id,
                     CASE WHEN e.id IN (SELECT id FROM local_search_uncapped) THEN e.t
                          WHEN e.id IN (SELECT id FROM local_search_unskipped)
                              THEN substr(e.t, 1, 2048)
                          WHEN length(CAST(e.t AS BLOB)) > 512 AND substr(e.t, 1, 1) IN ('{', '[')
                               AND json_valid(e.t) THEN NULL
                          ELSE substr(e.t, 1, 2048) END AS v
              FROM (SELECT old.rowid * 1024 + s.slot AS id,
                           CAST(json_extract(old.fields, s.path) AS TEXT) AS t
                    FROM json_each(old.fields) AS j
                    JOIN local_search_field_slots AS s
                      ON s.table_id = old.table_id AND s.field_id = j.key) AS e
              WHERE e.t IS NOT NULL) AS x
        WHERE x.v IS NOT NULL;
    DELETE FROM local_search_uncapped WHERE id BETWEEN old.rowid * 1024 AND old.rowid * 1024 + 1023;
    DELETE FROM local_search_unskipped WHERE id BETWEEN old.rowid * 1024 AND old.rowid * 1024 + 1023;
END;

-- Records whose stored cells changed, moved or went, each with the number of its latest change,
-- so that a table's kept version can be prepared from the previous one by reading again only the
-- records changed since. The clock numbers the changes; its token names this database.
CREATE TABLE local_record_change_clock (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    seq INTEGER NOT NULL,
    token TEXT NOT NULL
);
INSERT INTO local_record_change_clock (id, seq, token) VALUES (1, 0, lower(hex(randomblob(16))));
CREATE TABLE local_record_changes (
    table_id TEXT NOT NULL,
    record_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    PRIMARY KEY (table_id, record_id)
) WITHOUT ROWID;
CREATE INDEX local_record_changes_seq_idx ON local_record_changes (table_id, seq);
CREATE TRIGGER local_record_changes_au AFTER UPDATE OF table_id, fields ON local_record_data BEGIN
    UPDATE local_record_change_clock SET seq = seq + 1 WHERE id = 1;
    INSERT OR REPLACE INTO local_record_changes (table_id, record_id, seq)
        SELECT t.id, old.record_id, c.seq
        FROM local_record_change_clock AS c,
             (SELECT old.table_id AS id UNION SELECT new.table_id) AS t
        WHERE c.id = 1;
END;
CREATE TRIGGER local_record_changes_ad AFTER DELETE ON local_record_data
WHEN EXISTS (SELECT 1 FROM local_tables WHERE id = old.table_id) BEGIN
    UPDATE local_record_change_clock SET seq = seq + 1 WHERE id = 1;
    INSERT OR REPLACE INTO local_record_changes (table_id, record_id, seq)
        SELECT old.table_id, old.record_id, seq FROM local_record_change_clock WHERE id = 1;
END;
CREATE TRIGGER local_record_changes_table_ad AFTER DELETE ON local_tables BEGIN
    DELETE FROM local_record_changes WHERE table_id = old.id;
END;
