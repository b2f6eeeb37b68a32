DROP TRIGGER local_record_data_search_text_ai;
DROP TRIGGER local_record_data_search_text_au;
DROP TABLE local_search_text;
DROP TABLE local_search_text_fts;
CREATE VIRTUAL TABLE local_search_records_fts USING fts5(
    v, content='', tokenize='trigram', detail=none, columnsize=0);
CREATE TRIGGER local_record_data_search_records_ai AFTER INSERT ON local_record_data BEGIN
    INSERT INTO local_search_records_fts(rowid, v)
        SELECT new.rowid, group_concat(CAST(j.value AS TEXT), char(31))
        FROM json_each(new.fields) AS j WHERE j.type = 'text';
END;
CREATE TRIGGER local_record_data_search_records_ad AFTER DELETE ON local_record_data BEGIN
    INSERT INTO local_search_records_fts(local_search_records_fts, rowid, v)
        SELECT 'delete', old.rowid, group_concat(CAST(j.value AS TEXT), char(31))
        FROM json_each(old.fields) AS j WHERE j.type = 'text';
END;
CREATE TRIGGER local_record_data_search_records_au AFTER UPDATE OF fields ON local_record_data BEGIN
    INSERT INTO local_search_records_fts(local_search_records_fts, rowid, v)
        SELECT 'delete', old.rowid, group_concat(CAST(j.value AS TEXT), char(31))
        FROM json_each(old.fields) AS j WHERE j.type = 'text';
    INSERT INTO local_search_records_fts(rowid, v)
        SELECT new.rowid, group_concat(CAST(j.value AS TEXT), char(31))
        FROM json_each(new.fields) AS j WHERE j.type = 'text';
END;
INSERT INTO local_search_records_fts(rowid, v)
    SELECT d.rowid, (SELECT group_concat(CAST(j.value AS TEXT), char(31))
                     FROM json_each(d.fields) AS j WHERE j.type = 'text')
    FROM local_record_data AS d;
