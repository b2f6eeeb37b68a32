BEGIN;
CREATE INDEX local_cells_table_record_idx ON local_cells(table_id, record_id);
PRAGMA user_version = 13;
COMMIT;
