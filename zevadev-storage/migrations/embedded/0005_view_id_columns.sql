CREATE TABLE local_view_columns_new (
    table_id TEXT NOT NULL REFERENCES local_tables(id) ON DELETE CASCADE,
    view_id TEXT NOT NULL,
    field_id TEXT NOT NULL,
    width_px INTEGER NOT NULL,
    visible INTEGER NOT NULL,
    position INTEGER NOT NULL,
    updated_at_utc_ms INTEGER NOT NULL,
    PRIMARY KEY (table_id, view_id, field_id),
    FOREIGN KEY (table_id, field_id) REFERENCES local_fields(table_id, id) ON DELETE CASCADE
);
INSERT INTO local_view_columns_new
    (table_id, view_id, field_id, width_px, visible, position, updated_at_utc_ms)
    SELECT c.table_id,
           coalesce((SELECT v.id FROM local_table_views AS v
                     WHERE v.table_id = c.table_id AND v.is_default = 1),
                    'view_default_' || c.table_id),
           c.field_id, c.width_px, c.visible, c.position, c.updated_at_utc_ms
    FROM local_view_columns AS c;
DROP TABLE local_view_columns;
ALTER TABLE local_view_columns_new RENAME TO local_view_columns;
CREATE INDEX local_view_columns_table_idx
    ON local_view_columns(table_id, view_id, position, field_id);
