-- Cell values of the fields that views sort by first, kept in sort order, so that a sorted page
-- walks an index instead of reading and parsing every record's cells.
--
-- A field takes part once a view of its table names it as its first sort key; from then on its
-- rows here are exact for every record of the table: the triggers below replace a record's rows
-- whenever its data row is inserted, changed or deleted.
--
-- One row per non-empty scalar cell: class 't' for a non-empty text (k its lower-case form),
-- 'n' for a number (k the value as a real), 'b' for true and false (k 1 or 0); v the value as
-- json_extract gives it, ty its json_type. Objects, arrays, null and empty texts have no row.
CREATE TABLE local_sorted_value_fields (
    table_id TEXT NOT NULL,
    field_id TEXT NOT NULL,
    path TEXT NOT NULL GENERATED ALWAYS AS ('$."' || field_id || '"') VIRTUAL,
    PRIMARY KEY (table_id, field_id)
) WITHOUT ROWID;
CREATE TABLE local_sorted_values (
    table_id TEXT NOT NULL,
    field_id TEXT NOT NULL,
    class TEXT NOT NULL,
    k NOT NULL,  -- no declared type, so no affinity changes what is stored
    v NOT NULL,
    ty TEXT NOT NULL,
    record_id TEXT NOT NULL,
    PRIMARY KEY (table_id, record_id, field_id)
) WITHOUT ROWID;
CREATE INDEX local_sorted_values_order ON local_sorted_values (table_id, field_id, class, k, v);

CREATE TRIGGER local_sorted_values_ai AFTER INSERT ON local_record_data
WHEN EXISTS (SELECT 1 FROM local_sorted_value_fields WHERE table_id = new.table_id) BEGIN
    INSERT INTO local_sorted_values (table_id, field_id, class, k, v, ty, record_id)
        SELECT new.table_id, c.field_id,
               CASE c.ty WHEN 'text' THEN 't' WHEN 'true' THEN 'b' WHEN 'false' THEN 'b' ELSE 'n' END,
               CASE c.ty WHEN 'text' THEN lower(c.x) WHEN 'true' THEN c.x WHEN 'false' THEN c.x
                         ELSE CAST(c.x AS REAL) END,
               c.x, c.ty, new.record_id
        FROM (SELECT e.field_id, json_type(new.fields, e.path) AS ty,
                     json_extract(new.fields, e.path) AS x
              FROM local_sorted_value_fields AS e WHERE e.table_id = new.table_id LIMIT -1) AS c
        WHERE c.ty IN ('integer', 'real', 'true', 'false') OR (c.ty = 'text' AND c.x <> '');
END;

CREATE TRIGGER local_sorted_values_ad AFTER DELETE ON local_record_data
WHEN EXISTS (SELECT 1 FROM local_sorted_value_fields WHERE table_id = old.table_id) BEGIN
    DELETE FROM local_sorted_values WHERE table_id = old.table_id AND record_id = old.record_id;
END;

CREATE TRIGGER local_sorted_values_au AFTER UPDATE OF table_id, fields ON local_record_data
WHEN EXISTS (SELECT 1 FROM local_sorted_value_fields
             WHERE table_id = old.table_id OR table_id = new.table_id) BEGIN
    DELETE FROM local_sorted_values WHERE table_id = old.table_id AND record_id = old.record_id;
    INSERT INTO local_sorted_values (table_id, field_id, class, k, v, ty, record_id)
        SELECT new.table_id, c.field_id,
               CASE c.ty WHEN 'text' THEN 't' WHEN 'true' THEN 'b' WHEN 'false' THEN 'b' ELSE 'n' END,
               CASE c.ty WHEN 'text' THEN lower(c.x) WHEN 'true' THEN c.x WHEN 'false' THEN c.x
                         ELSE CAST(c.x AS REAL) END,
               c.x, c.ty, new.record_id
        FROM (SELECT e.field_id, json_type(new.fields, e.path) AS ty,
                     json_extract(new.fields, e.path) AS x
              FROM local_sorted_value_fields AS e WHERE e.table_id = new.table_id LIMIT -1) AS c
        WHERE c.ty IN ('integer', 'real', 'true', 'false') OR (c.ty = 'text' AND c.x <> '');
END;

-- A view's first sort key brings its field in: the rows of every record are written once, then
-- kept by the triggers above. System columns, JSON paths and ids that are not plain field ids
-- are left out.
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
    INSERT INTO local_sorted_values (table_id, field_id, class, k, v, ty, record_id)
        SELECT c.table_id, c.field_id,
               CASE c.ty WHEN 'text' THEN 't' WHEN 'true' THEN 'b' WHEN 'false' THEN 'b' ELSE 'n' END,
               CASE c.ty WHEN 'text' THEN lower(c.x) WHEN 'true' THEN c.x WHEN 'false' THEN c.x
                         ELSE CAST(c.x AS REAL) END,
               c.x, c.ty, c.record_id
        FROM (SELECT d.table_id, e.field_id, d.record_id, json_type(d.fields, e.path) AS ty,
                     json_extract(d.fields, e.path) AS x
              FROM local_sorted_value_fields AS e
              JOIN local_record_data AS d ON d.table_id = e.table_id
              WHERE e.table_id = new.table_id
                AND e.field_id = json_extract(new.sort_json, '$.keys[0].field_id')
              LIMIT -1) AS c
        WHERE c.ty IN ('integer', 'real', 'true', 'false') OR (c.ty = 'text' AND c.x <> '');
END;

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
    INSERT INTO local_sorted_values (table_id, field_id, class, k, v, ty, record_id)
        SELECT c.table_id, c.field_id,
               CASE c.ty WHEN 'text' THEN 't' WHEN 'true' THEN 'b' WHEN 'false' THEN 'b' ELSE 'n' END,
               CASE c.ty WHEN 'text' THEN lower(c.x) WHEN 'true' THEN c.x WHEN 'false' THEN c.x
                         ELSE CAST(c.x AS REAL) END,
               c.x, c.ty, c.record_id
        FROM (SELECT d.table_id, e.field_id, d.record_id, json_type(d.fields, e.path) AS ty,
                     json_extract(d.fields, e.path) AS x
              FROM local_sorted_value_fields AS e
              JOIN local_record_data AS d ON d.table_id = e.table_id
              WHERE e.table_id = new.table_id
                AND e.field_id = json_extract(new.sort_json, '$.keys[0].field_id')
              LIMIT -1) AS c
        WHERE c.ty IN ('integer', 'real', 'true', 'false') OR (c.ty = 'text' AND c.x <> '');
END;

CREATE TRIGGER local_sorted_value_fields_table_ad AFTER DELETE ON local_tables BEGIN
    DELETE FROM local_sorted_values WHERE table_id = old.id;
    DELETE FROM local_sorted_value_fields WHERE table_id = old.id;
END;

-- The first sort keys of the views stored so far.
INSERT OR IGNORE INTO local_sorted_value_fields (table_id, field_id)
    SELECT v.table_id, json_extract(v.sort_json, '$.keys[0].field_id')
    FROM local_table_views AS v
    WHERE json_extract(v.sort_json, '$.keys[0].field_id') IS NOT NULL
      AND json_extract(v.sort_json, '$.keys[0].json_path') IS NULL
      AND json_extract(v.sort_json, '$.keys[0].field_id') NOT IN ('_created_at', '_modified_at')
      AND json_extract(v.sort_json, '$.keys[0].field_id') NOT GLOB '*[^A-Za-z0-9_]*';
INSERT INTO local_sorted_values (table_id, field_id, class, k, v, ty, record_id)
    SELECT c.table_id, c.field_id,
           CASE c.ty WHEN 'text' THEN 't' WHEN 'true' THEN 'b' WHEN 'false' THEN 'b' ELSE 'n' END,
           CASE c.ty WHEN 'text' THEN lower(c.x) WHEN 'true' THEN c.x WHEN 'false' THEN c.x
                     ELSE CAST(c.x AS REAL) END,
           c.x, c.ty, c.record_id
    FROM (SELECT d.table_id, e.field_id, d.record_id, json_type(d.fields, e.path) AS ty,
                 json_extract(d.fields, e.path) AS x
          FROM local_sorted_value_fields AS e
          JOIN local_record_data AS d ON d.table_id = e.table_id
          LIMIT -1) AS c
    WHERE c.ty IN ('integer', 'real', 'true', 'false') OR (c.ty = 'text' AND c.x <> '');
