CREATE TABLE local_search_unskipped (
    id INTEGER NOT NULL PRIMARY KEY
);
-- Large JSON texts indexed so far hold their capped text; the mark keeps them removable.
INSERT INTO local_search_unskipped (id)
    SELECT e.id FROM (
        SELECT d.rowid * 1024 + s.slot AS id, CAST(json_extract(d.fields, s.path) AS TEXT) AS t
        FROM local_record_data AS d
        JOIN local_search_field_slots AS s ON s.table_id = d.table_id) AS e
    WHERE length(CAST(e.t AS BLOB)) > 512 AND substr(e.t, 1, 1) IN ('{', '[') AND json_valid(e.t);
DROP TRIGGER local_record_data_search_ad;
CREATE TRIGGER local_record_data_search_ad AFTER DELETE ON local_record_data BEGIN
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
