CREATE TABLE local_record_data (
    record_id TEXT NOT NULL PRIMARY KEY REFERENCES local_records(id) ON DELETE CASCADE,
    table_id TEXT NOT NULL REFERENCES local_tables(id) ON DELETE CASCADE,
    fields BLOB NOT NULL,
    updated_at_utc_ms INTEGER NOT NULL
);
CREATE INDEX local_record_data_table_idx ON local_record_data(table_id, record_id);
-- A cell's value sits under its type tag; the first tag present wins.
INSERT INTO local_record_data (record_id, table_id, fields, updated_at_utc_ms)
    SELECT r.id, r.table_id,
           coalesce((
               SELECT json_group_object(c.field_id, json(coalesce(
                          c.value_json -> '$.Text', c.value_json -> '$.Number',
                          c.value_json -> '$.Boolean', c.value_json -> '$.Json')))
               FROM local_cells AS c
               WHERE c.record_id = r.id
                 AND coalesce(c.value_json -> '$.Text', c.value_json -> '$.Number',
                              c.value_json -> '$.Boolean', c.value_json -> '$.Json') IS NOT NULL
           ), '{}'),
           r.updated_at_utc_ms
    FROM local_records AS r;
DROP TABLE local_cells;
